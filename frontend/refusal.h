#ifndef FRONTEND_REFUSAL_H
#define FRONTEND_REFUSAL_H

// One-line refusals of a value that may not go into a header or command
// line. Both print their line on standard output unless run_options.quiet is
// set, and both return 7, the exit code of a refused value.

// Prints "<what>: value holds a line break, nothing sent". Returns 7.
int refuse_line_break(const char* what);

// Prints "<what>: value too long (at most <limit> characters), nothing
// sent". Returns 7.
int refuse_too_long(const char* what, int limit);

#endif  // FRONTEND_REFUSAL_H
