#ifndef FRONTEND_DIALOGUE_TRACE_H
#define FRONTEND_DIALOGUE_TRACE_H

#include <stddef.h>

#include "smtp/session.h"

// What -v shows on standard error: the session's dialogue, one line per
// command and reply line, the client's after "C: ", the server's after
// "S: ", notes after "* "; each byte outside printable ASCII as "?".

// The trace that prints so, for smtp_session::trace; lives for the run.
const smtp_trace* standard_error_trace();

// Shows the `length` bytes of the header block at `header` as the client's
// lines, then a note that the body text is not shown.
void trace_header_block(const smtp_session& session, const char* header,
                        size_t length);

#endif  // FRONTEND_DIALOGUE_TRACE_H
