#ifndef BASE_REFUSAL_H
#define BASE_REFUSAL_H

// Refusals of a run before anything is sent. Each prints one line naming
// `what` (an option as typed, or the line concerned) unless quiet, and
// returns exit code 7.

// "%s: value holds a line break, nothing sent\n"
int refuse_line_break(const char* what);

// "%s: value holds <, >, a space or a control character, which an address
// cannot hold, nothing sent\n"
int refuse_address_character(const char* what);

// "%s: value %s looks like an option, nothing sent\n"
int refuse_option_as_value(const char* what, const char* value);

// "%s: value too long (at most %d characters), nothing sent\n"
int refuse_too_long(const char* what, int limit);

// "%s: IPv6 address must be in brackets, as in [2001:db8::25]:25, nothing
// sent\n"
int refuse_unbracketed_ipv6(const char* what);

#endif  // BASE_REFUSAL_H
