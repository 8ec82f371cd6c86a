#ifndef FRONTEND_RECIPIENTS_H
#define FRONTEND_RECIPIENTS_H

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

#endif  // FRONTEND_RECIPIENTS_H
