#ifndef SMTP_TRACE_H
#define SMTP_TRACE_H

#include <stddef.h>

#include "smtp/session.h"

// Handing a session's dialogue to whoever watches it (smtp_trace); each
// does nothing when nobody does.

// Hands the `length` bytes at `text` to the trace as one line of `kind`.
void trace_line(const smtp_session& session, trace_kind kind, const char* text,
                size_t length);

// Hands what the client sends, the `length` bytes at `data`, to the trace:
// one client line for each line ended by CR LF (a batch of commands is
// several), a rest without one as a line too. While the session marks its
// line secret (`secret_shown`), that text is handed over instead, once.
void trace_sent(const smtp_session& session, const char* data, size_t length);

// Hands a note, formatted like printf, to the trace.
void trace_note(const smtp_session& session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Notes the TLS set-up of the session (`session.tls`): the protocol and
// cipher, the certificate's subject, issuer and last valid day.
void trace_tls(const smtp_session& session);

#endif  // SMTP_TRACE_H
