#ifndef SMTP_ENVELOPE_H
#define SMTP_ENVELOPE_H

#include "smtp/session.h"

// The session from the connect through the envelope up to DATA, secured
// as the session's smtp_security asks.

// Runs the whole envelope: check_envelope_values, connect_smtp_server and
// send_smtp_envelope. Returns 0 when the server accepted DATA, else
// smtp_failed (a refused value connects nothing; later failures have ended
// the session), smtp_tls_failed or smtp_auth_failed.
int prepare_smtp_message(const char* server, const char* login,
                         const char* recipients, const char* helo,
                         smtp_session* session);

// On an open session: reads the greeting, then sends HELO (with `helo`, or
// when `helo` is null or empty with `session->local_host`, which a host
// name without a dot gives up for the resolver's fully qualified name or,
// failing that, the address literal of the connection's local end), MAIL,
// one RCPT per name of `recipients` and DATA. Returns 0 when DATA got 354;
// otherwise prints why and what the server said, sends QUIT, closes the
// connection and returns smtp_failed. A secured session starts TLS first
// when implicit, and says EHLO instead of HELO, then STARTTLS and AUTH as
// asked (smtp/secure.h); a failure there returns smtp_tls_failed or
// smtp_auth_failed with the connection closed.
int send_smtp_envelope(smtp_session* session, const char* login,
                       const char* recipients, const char* helo);

#endif  // SMTP_ENVELOPE_H
