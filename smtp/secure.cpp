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
  smtp_extensions* offered;
  bool first;
};

void note_ehlo_reply_line(const char* line, size_t length, void* context) {
  ehlo_reading* reading = static_cast<ehlo_reading*>(context);
  note_ehlo_line(line, length, reading->first, reading->offered);
  reading->first = false;
}

// Says EHLO and learns what the server offers, forgetting what an earlier
// EHLO said. A server that refuses EHLO ends the session like HELO does.
int say_ehlo(smtp_session* session, const char* helo,
             smtp_extensions* out_offered) {
  *out_offered = smtp_extensions();
  if (put_hello(session, "EHLO ", helo) != 0) {
    abort_smtp_session(session, nullptr);
    return smtp_failed;
  }
  debug_write("smtp: EHLO");
  ehlo_reading reading = {out_offered, true};
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, note_ehlo_reply_line, &reading) != 250) {
    abort_smtp_session(session, "SMTP server error");
    return smtp_failed;
  }
  return 0;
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
int run_starttls(smtp_session* session, const smtp_extensions& offered) {
  if (!offered.starttls) {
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

int secure_smtp_session(smtp_session* session, const char* helo,
                        smtp_extensions* out_offered) {
  const smtp_security& security = *session->security;
  smtp_extensions offered;
  int status = say_ehlo(session, helo, &offered);
  if (status == 0 && security.starttls) {
    status = run_starttls(session, offered);
    // What the server offered in clear may have been forged: ask again
    // (RFC 3207, section 4.2).
    if (status == 0) {
      status = say_ehlo(session, helo, &offered);
    }
  }
  if (out_offered != nullptr) {
    *out_offered = offered;
  }
  if (status == 0 && security.auth_user != nullptr) {
    status = authenticate(session, offered);
  }
  return status;
}
