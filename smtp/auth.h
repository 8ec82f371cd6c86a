#ifndef SMTP_AUTH_H
#define SMTP_AUTH_H

#include <stddef.h>

#include "smtp/extensions.h"
#include "smtp/session.h"

// Logging in (SMTP AUTH, RFC 4954) on a session secured by TLS.

// Logs in as the session's auth_user with its secret: XOAUTH2 when asked,
// else PLAIN when `offered`, else LOGIN. Returns 0 once the server answered
// 235. Otherwise prints "Authentication failed: " and why (no mechanism in
// common, or the server's refusal), ends the session and returns
// smtp_auth_failed. The secret never reaches the debug channel or a message,
// and every buffer that held it is wiped.
int authenticate(smtp_session* session, const smtp_extensions& offered);

// Decodes the challenge of a "334 <base64>" reply line (its `length` bytes
// without the line end) into `out` as printable text (other bytes as "?"),
// NUL-ended and cut to `size`. Returns 0, or nonzero when the line is no
// such reply (`out` is then empty).
int decode_auth_challenge(const char* line, size_t length, char* out,
                          size_t size);

#endif  // SMTP_AUTH_H
