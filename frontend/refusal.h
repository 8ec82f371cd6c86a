#ifndef FRONTEND_REFUSAL_H
#define FRONTEND_REFUSAL_H

// The lines that refuse a run for a value it cannot send safely. `what`
// names the value as the user knows it: the option as typed ("-s"), or a
// header line ("Subject header line"). Both print nothing while
// run_options.quiet is set and return 7, the exit code of a refused value.

// Prints "<what>: value holds a line break, nothing sent" and returns 7.
int refuse_line_break(const char* what);

// Prints "<what>: value too long (at most <limit> characters), nothing
// sent" and returns 7.
int refuse_too_long(const char* what, int limit);

#endif  // FRONTEND_REFUSAL_H
