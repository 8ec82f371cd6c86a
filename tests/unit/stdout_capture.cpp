/*
 * Wraps gtest's capture of standard output so that it ends exactly once, in text() or the
 * destructor, keeping the result.
 */
#include "tests/unit/stdout_capture.h"

#include <gtest/gtest.h>
#include <stdio.h>

stdout_capture::stdout_capture() : capturing_(true) {
  fflush(stdout);
  testing::internal::CaptureStdout();
}

stdout_capture::~stdout_capture() { text(); }

std::string stdout_capture::text() {
  if (capturing_) {
    fflush(stdout);
    text_ = testing::internal::GetCapturedStdout();
    capturing_ = false;
  }
  return text_;
}
