#include "base/output.h"

#include <stdarg.h>
#include <stdio.h>

static bool quiet_run = false;

void set_quiet(bool quiet) { quiet_run = quiet; }

bool is_quiet() { return quiet_run; }

void say(const char* format, ...) {
  if (quiet_run) {
    return;
  }
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void tell(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
