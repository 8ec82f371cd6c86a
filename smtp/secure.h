#ifndef SMTP_SECURE_H
#define SMTP_SECURE_H

#include <stddef.h>

#include "smtp/session.h"

// The secured opening of a session: TLS, EHLO, STARTTLS and AUTH, as the
// session's smtp_security asks. Each operation either succeeds or ends the
// session (the connection closed) and returns an exit code.

// Starts TLS on the session's connection, checked as its security asks.
// Returns 0; otherwise prints "TLS could not be set up: " and the reason,
// closes the connection without a word more (nothing can go out in clear
// now) and returns 8.
int start_session_tls(smtp_session* session);

// After the greeting: EHLO, then when asked STARTTLS, TLS and EHLO again
// (what was offered in clear is forgotten), then AUTH. Returns 0 when the
// session is ready for MAIL; otherwise the session has ended and the
// result is -1 (EHLO refused), 8 (TLS) or 9 (AUTH).
int secure_smtp_session(smtp_session* session, const char* helo);

// Room for the text of a reply line in a message, NUL included.
constexpr size_t reply_text_size = 256;

// Copies the `length` bytes of a server's reply line at `line` into `out`
// for a message, each byte that is not printable ASCII as "?", cut to fit
// `size` with its NUL.
void printable_reply(const char* line, size_t length, char* out, size_t size);

// A reply_line_visitor (smtp/reply.h) that keeps the printable text of the
// last line in `context`, a buffer of reply_text_size bytes.
void keep_reply_text(const char* line, size_t length, void* context);

#endif  // SMTP_SECURE_H
