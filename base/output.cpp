/*
 * Prints the run's text through two printf-like paths: one to standard output that a process-wide
 * quiet flag silences, one to standard error that ignores the flag. Text that reaches standard
 * output also records whether it left its line open, and a later call can then close that line
 * before a new one starts.
 */
#include "base/output.h"

#include <stdarg.h>
#include <stdio.h>

#include <vector>

static bool quiet_run = false;
// The last text said ended without a line end.
static bool line_open = false;

void set_quiet(bool quiet) { quiet_run = quiet; }

bool is_quiet() { return quiet_run; }

void say(const char* format, ...) {
  if (quiet_run) {
    return;
  }
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second formatting pass needs its own copy.
  va_copy(again, args);
  char text[1024];
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The length excludes the zero: 1023 still fits in text, while 1024 takes the vector of 1025
  // bytes.
  if (length > 0 && static_cast<size_t>(length) < sizeof text) {
    fwrite(text, 1, static_cast<size_t>(length), stdout);
    line_open = text[length - 1] != '\n';
  } else if (length > 0) {
    std::vector<char> longer(static_cast<size_t>(length) + 1);
    vsnprintf(longer.data(), longer.size(), format, again);
    fwrite(longer.data(), 1, static_cast<size_t>(length), stdout);
    line_open = longer[static_cast<size_t>(length) - 1] != '\n';
  } else if (length < 0) {
    // A C library that gives no length for a text that does not fit.
    vprintf(format, again);
    line_open = false;
  }
  va_end(again);
}

void end_open_line() {
  if (line_open) {
    say("\n");
  }
}

void tell(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
