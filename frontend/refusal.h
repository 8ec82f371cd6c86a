#ifndef FRONTEND_REFUSAL_H
#define FRONTEND_REFUSAL_H

// Refusals of a run before anything is sent. Each prints one line naming
// `what` (an option as typed, or the line concerned) unless quiet, and
// returns exit code 7.

// "%s: value holds a line break, nothing sent\n"
int refuse_line_break(const char* what);

// "%s: value too long (at most %d characters), nothing sent\n"
int refuse_too_long(const char* what, int limit);

// "%s: IPv6 address must be in brackets, as in [2001:db8::25]:25, nothing
// sent\n"
int refuse_unbracketed_ipv6(const char* what);

#endif  // FRONTEND_REFUSAL_H
