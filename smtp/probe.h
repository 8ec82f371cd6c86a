#ifndef SMTP_PROBE_H
#define SMTP_PROBE_H

#include "smtp/extensions.h"
#include "smtp/reply.h"
#include "smtp/session.h"

// Trying a session's set-up without sending anything: the steps of a real
// session up to MAIL, then QUIT.

// What the server showed of itself.
struct smtp_probe {
  // The name the greeting's first line gives (its first word after the
  // code), printable.
  char server_name[reply_text_size] = {};
  // What the last EHLO offered.
  smtp_extensions offered;
  // The login was accepted.
  bool logged_in = false;
};

// On an open session with a security set-up (which may ask for nothing):
// TLS when implicit, the greeting, EHLO, STARTTLS, EHLO and AUTH as asked,
// then QUIT, and the connection is closed. Never sends MAIL. Returns 0 when
// a real session would have gone on to MAIL; otherwise what it would have
// ended with (smtp_failed, smtp_tls_failed, smtp_auth_failed), the session
// ended and its failure printed. Fills `*out` as far as it came.
int probe_smtp_session(smtp_session* session, const char* helo,
                       smtp_probe* out);

#endif  // SMTP_PROBE_H
