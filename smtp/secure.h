#ifndef SMTP_SECURE_H
#define SMTP_SECURE_H

#include <stddef.h>

#include "smtp/extensions.h"
#include "smtp/session.h"

// The secured opening of a session: TLS, EHLO, STARTTLS and AUTH, as the
// session's smtp_security asks. Each operation either succeeds or ends the
// session (the connection closed) and returns a status of smtp/session.h.

// Starts TLS on the session's connection, checked as its security asks.
// Returns 0; otherwise prints "TLS could not be set up: " and the reason,
// closes the connection without a word more (nothing can go out in clear
// now) and returns smtp_tls_failed.
int start_session_tls(smtp_session* session);

// After the greeting: EHLO, then when asked STARTTLS, TLS and EHLO again
// (what was offered in clear is forgotten), then AUTH. Returns 0 when the
// session is ready for MAIL; otherwise the session has ended and the
// result is smtp_failed (EHLO refused), smtp_tls_failed or
// smtp_auth_failed. What the last EHLO offered is in `session->offered`.
int secure_smtp_session(smtp_session* session, const char* helo);

#endif  // SMTP_SECURE_H
