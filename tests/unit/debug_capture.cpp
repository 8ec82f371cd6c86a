#include "tests/unit/debug_capture.h"

#include "platform/debug.h"

std::vector<std::string>& debug_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Defined here, the archive's debug_write is never linked into the tests.
void debug_write(const char* text) { debug_lines().push_back(text); }
