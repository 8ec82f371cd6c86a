/*
 * Turns a value already found unfit into a printed line and an exit code the caller can return as
 * it is; quiet drops the line, not the code.
 */
#include "frontend/refusal.h"

#include <stdio.h>

#include "frontend/exit_codes.h"
#include "frontend/run_options.h"

int refuse_line_break(const char* what) {
  if (!run_options.quiet) {
    printf("%s: value holds a line break, nothing sent\n", what);
  }
  return exit_refused_value;
}

// `limit` is only printed: the caller has done the comparison.
int refuse_too_long(const char* what, int limit) {
  if (!run_options.quiet) {
    printf("%s: value too long (at most %d characters), nothing sent\n", what,
           limit);
  }
  return exit_refused_value;
}

int refuse_unbracketed_ipv6(const char* what) {
  if (!run_options.quiet) {
    printf(
        "%s: IPv6 address must be in brackets, as in [2001:db8::25]:25, "
        "nothing sent\n",
        what);
  }
  return exit_refused_value;
}
