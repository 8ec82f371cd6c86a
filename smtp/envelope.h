#ifndef SMTP_ENVELOPE_H
#define SMTP_ENVELOPE_H

#include <stdint.h>

#include "smtp/reply.h"
#include "smtp/session.h"

// The session from the connect through the envelope up to DATA, secured
// as the session's smtp_security asks.

// What the MAIL line declares of the message, where the server offers the
// extension that carries it.
struct smtp_mail_facts {
  uint64_t size = 0;            // the text's length in bytes; 0: unknown
  bool eight_bit = false;       // the text holds 8-bit MIME content
  bool utf8_addresses = false;  // an address of the message holds UTF-8
};

// Runs the whole envelope: open_smtp_session and send_smtp_mail with no
// facts declared. Returns 0 when the server accepted DATA, else
// smtp_failed (a refused value connects nothing; later failures have ended
// the session), smtp_tls_failed or smtp_auth_failed.
int prepare_smtp_message(const char* server, const char* login,
                         const char* recipients, const char* helo,
                         smtp_session* session);

// Checks the envelope's values (check_envelope_values), connects to
// `server` and carries the session up to MAIL (greet_smtp_server). Returns
// 0 with the session ready for MAIL and `session->offered` filled; else as
// prepare_smtp_message.
int open_smtp_session(const char* server, const char* login,
                      const char* recipients, const char* helo,
                      smtp_session* session);

// On an open session: reads the greeting, then sends HELO (with `helo`, or
// when `helo` is null or empty with `session->local_host`, which a host
// name without a dot gives up for the resolver's fully qualified name or,
// failing that, the address literal of the connection's local end).
// A secured session starts TLS first when implicit, and says EHLO instead
// of HELO (HELO when the server refuses EHLO and neither STARTTLS nor AUTH
// is asked), then STARTTLS and AUTH as asked (smtp/secure.h). Returns 0
// when the session is ready for MAIL; otherwise the session has ended
// (what went wrong printed) and the result is smtp_failed, smtp_tls_failed
// or smtp_auth_failed. Each line of the greeting goes to `on_greeting`
// (with `context`) unless it is null.
int greet_smtp_server(smtp_session* session, const char* helo,
                      reply_line_handler on_greeting = nullptr,
                      void* context = nullptr);

// On a session ready for MAIL: sends MAIL (with SIZE, BODY=8BITMIME and
// SMTPUTF8 from `facts` where offered), one RCPT per name of `recipients`
// and DATA, all in one write when the server offers PIPELINING, else each
// after the reply to the one before. Returns 0 when DATA got 354, or,
// where the text goes in BDAT chunks (CHUNKING and PIPELINING offered, one
// recipient: `session->chunking`), with MAIL and RCPT queued and their
// replies due, for send_smtp_text to send with the text;
// otherwise prints why and what the server said, ends the session and
// returns smtp_failed. One refused recipient refuses the message; a text
// the server takes no more of (SIZE), or an address in UTF-8 it does not
// take (no SMTPUTF8), ends the session before MAIL.
int send_smtp_mail(smtp_session* session, const char* login,
                   const char* recipients, const smtp_mail_facts& facts);

// greet_smtp_server and send_smtp_mail with no facts declared.
int send_smtp_envelope(smtp_session* session, const char* login,
                       const char* recipients, const char* helo);

#endif  // SMTP_ENVELOPE_H
