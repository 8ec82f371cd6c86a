#ifndef FRONTEND_RECIPIENTS_H
#define FRONTEND_RECIPIENTS_H

#include <string>
#include <vector>

#include "frontend/settings.h"

// Returned by build_envelope_recipients when its buffer cannot be had.
constexpr int envelope_no_memory = 1;

// Writes into `out` the addresses of the recipient list `list` as typed
// after -t, -c or -b: spaces dropped, a comment in parentheses and a name in
// single quotes skipped, and the character right after either copied
// untested; an unclosed one drops the rest of the list. `out` must hold
// strlen(list) + 1 bytes; the result is never longer than `list`.
void clean_recipient_list(const char* list, char* out);

// Stores in `*out` a new heap text: the cleaned to_list, cc_list and
// bcc_list of `settings`, in that order, joined by ",", without empty
// entries: a list that cleans to nothing adds nothing, ",," gives ",", and
// no comma leads or trails. Returns 0, or envelope_no_memory (then `*out`
// is null). Prints nothing. The caller releases the text with free().
int build_envelope_recipients(const run_settings& settings, char** out);

// Reads the address list `list` as a header reader does (RFC 5322, section
// 3.4): comments nest and take backslash escapes, quoted strings keep their
// commas, and each entry between commas is empty or one address (a local
// part of words joined by dots, then optionally "@" and a domain), with
// comments and white space around or inside it dropped. Sets `*out` to the
// addresses as they would go into RCPT lines and returns true; returns
// false when an entry is none of these (a phrase, a group, an address in
// angle brackets, an unclosed comment or quoted string, a stray special or
// control character).
bool read_header_addresses(const char* list, std::vector<std::string>* out);

// Refuses a run whose -t or -c list names other recipients for the
// envelope (its cleaning, then the split at separators) than for a reader
// of its header line (read_header_addresses): a comment holding "\)" or a
// nested one, or a quote, could otherwise hide a recipient from every
// reader. -b, which no header shows, is not read. Returns 0, or 7 after
// printing one line naming the option (nothing while quiet).
int check_list_readings(const run_settings& settings);

#endif  // FRONTEND_RECIPIENTS_H
