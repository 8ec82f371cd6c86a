#include "smtp/secure.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/output.h"
#include "platform/debug.h"
#include "platform/tls.h"
#include "smtp/auth.h"
#include "smtp/command.h"
#include "smtp/extensions.h"
#include "smtp/reply.h"
#include "smtp/trace.h"
#include "socket/gensock.h"

namespace {

// The reading of one EHLO reply, line by line.
struct ehlo_reading {
  smtp_session* session;
  bool first;
};

void note_ehlo_reply_line(const char* line, size_t length, void* context) {
  ehlo_reading* reading = static_cast<ehlo_reading*>(context);
  smtp_extensions* offered = &reading->session->offered;
  bool had_size = offered->size;
  note_ehlo_line(line, length, reading->first, offered);
  if (offered->size && !had_size) {
    reading->session->size_offer.assign(line, length);
  }
  reading->first = false;
}

// Says EHLO and learns what the server offers into `session->offered`,
// forgetting what an earlier EHLO said. Returns 0, or the reply's code
// when the server refused EHLO (the session still open), or smtp_failed
// after ending the session when the line could not be sent or the reply
// could not be read.
int say_ehlo(smtp_session* session, const char* helo, smtp_reply* out_reply) {
  session->offered = smtp_extensions();
  session->size_offer.clear();
  if (put_hello(session, "EHLO ", helo) != 0) {
    abort_smtp_session(session, nullptr);
    return smtp_failed;
  }
  debug_write("smtp: EHLO");
  ehlo_reading reading = {session, true};
  int code =
      read_smtp_reply(session, out_reply, note_ehlo_reply_line, &reading);
  if (code == 250) {
    return 0;
  }
  session->offered = smtp_extensions();
  session->size_offer.clear();
  if (code < 500 || code > 599) {
    abort_smtp_session(session, "SMTP server error", out_reply);
    return smtp_failed;
  }
  return code;
}

// EHLO where it must be had: a refusal ends the session.
int say_ehlo_or_end(smtp_session* session, const char* helo) {
  smtp_reply reply;
  int status = say_ehlo(session, helo, &reply);
  if (status > 0) {
    abort_smtp_session(session, "SMTP server error", &reply);
    return smtp_failed;
  }
  return status;
}

// A server that knows no EHLO refuses it with a 5xx code; HELO then opens
// a session without extensions (RFC 5321, section 4.1.1.1). STARTTLS and
// AUTH need the extensions, so a session that asks for them never falls
// back.
int say_ehlo_or_helo(smtp_session* session, const char* helo) {
  const smtp_security& security = *session->security;
  if (security.starttls || security.auth_user != nullptr) {
    return say_ehlo_or_end(session, helo);
  }
  smtp_reply reply;
  int status = say_ehlo(session, helo, &reply);
  if (status <= 0) {
    return status;
  }
  debug_write("smtp: EHLO refused, HELO");
  return say_helo(session, helo);
}

int refuse_tls(smtp_session* session, const char* why, const char* reply) {
  char message[512];
  snprintf(message, sizeof message, "TLS could not be set up: %s%s", why,
           reply);
  abort_smtp_session(session, message);
  return smtp_tls_failed;
}

// STARTTLS (RFC 3207): never a fall-back to clear text when the server
// does not offer it or refuses it.
int run_starttls(smtp_session* session) {
  if (!session->offered.starttls) {
    return refuse_tls(session, "the server does not offer STARTTLS", "");
  }
  put_smtp_line(session, "STARTTLS\r\n", 10);
  debug_write("smtp: STARTTLS");
  char reply[reply_text_size] = {};
  smtp_reply read;
  if (read_smtp_reply(session, &read, keep_reply_text, reply) != 220) {
    return refuse_tls(session, "the server answered STARTTLS with: ", reply);
  }
  return start_session_tls(session);
}

}  // namespace

int start_session_tls(smtp_session* session) {
  const smtp_security& security = *session->security;
  tls_request request = {session->host.c_str(), security.ca_file,
                         security.verify, &session->tls};
  char reason[tls_reason_size] = {};
  int status = session->entries->start_tls(session->conn, &request, reason,
                                           sizeof reason);
  if (status != 0) {
    say("TLS could not be set up: %s\n", reason);
    close_smtp_socket(session);
    return smtp_tls_failed;
  }
  debug_write("smtp: TLS started");
  trace_tls(*session);
  return 0;
}

int secure_smtp_session(smtp_session* session, const char* helo) {
  const smtp_security& security = *session->security;
  int status = say_ehlo_or_helo(session, helo);
  if (status == 0 && security.starttls) {
    status = run_starttls(session);
    // What the server offered in clear may have been forged: ask again
    // (RFC 3207, section 4.2).
    if (status == 0) {
      status = say_ehlo_or_end(session, helo);
    }
  }
  if (status == 0 && security.auth_user != nullptr) {
    status = authenticate(session, session->offered);
  }
  return status;
}
