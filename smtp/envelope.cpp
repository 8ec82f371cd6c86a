#include "smtp/envelope.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "smtp/command.h"
#include "smtp/reply.h"
#include "smtp/secure.h"

namespace {

const char* text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// Ends the session after `reply` (null when no reply is to blame).
int end_session(smtp_session* session, const char* message,
                const smtp_reply* reply) {
  abort_smtp_session(session, message, reply);
  return smtp_failed;
}

int send_helo(smtp_session* session, const char* helo) {
  if (put_hello(session, "HELO ", helo) != 0) {
    return end_session(session, nullptr, nullptr);
  }
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, nullptr, nullptr) != 250) {
    return end_session(session, "SMTP server error", &reply);
  }
  return 0;
}

int send_mail_from(smtp_session* session, const char* login) {
  const char* name = text_or_empty(login);
  smtp_reply reply;
  if (send_named_command(session, mail_form, sender_what, name, strlen(name),
                         &reply) != 0) {
    return end_session(session, nullptr, nullptr);
  }
  if (reply.code != 250) {
    return end_session(session,
                       "The mail server doesn't like the sender name,\n"
                       "have you set your mail address correctly?",
                       &reply);
  }
  return 0;
}

// Names go out in list order; the first refusal ends the session, and 251
// (forwarding) counts as a refusal like any code but 250.
int send_recipients(smtp_session* session, const char* recipients) {
  const char* place = text_or_empty(recipients);
  const char* name = nullptr;
  size_t length = 0;
  while (next_recipient(&place, &name, &length)) {
    smtp_reply reply;
    if (send_named_command(session, rcpt_form, recipient_what, name, length,
                           &reply) != 0) {
      return end_session(session, nullptr, nullptr);
    }
    if (reply.code != 250) {
      char message[1024];
      snprintf(message, sizeof message,
               "The mail server doesn't like the name %.*s.\n"
               "Have you set the 'To: ' field correctly?",
               static_cast<int>(length), name);
      return end_session(session, message, &reply);
    }
  }
  return 0;
}

int send_data_command(smtp_session* session) {
  put_smtp_line(session, "DATA\r\n", 6);
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, nullptr, nullptr) != 354) {
    return end_session(session, "Mail server error accepting message data",
                       &reply);
  }
  return 0;
}

}  // namespace

int prepare_smtp_message(const char* server, const char* login,
                         const char* recipients, const char* helo,
                         smtp_session* session) {
  if (check_envelope_values(login, recipients, helo) != 0) {
    return smtp_failed;
  }
  if (connect_smtp_server(server, session) != 0) {
    return smtp_failed;
  }
  return send_smtp_envelope(session, login, recipients, helo);
}

int send_smtp_envelope(smtp_session* session, const char* login,
                       const char* recipients, const char* helo) {
  const smtp_security* security = session->security;
  if (security != nullptr && security->implicit_tls) {
    int status = start_session_tls(session);
    if (status != 0) {
      return status;
    }
  }
  smtp_reply greeting;
  if (read_smtp_reply(session, &greeting, nullptr, nullptr) != 220) {
    return end_session(session, "SMTP server error", &greeting);
  }
  int status = security != nullptr ? secure_smtp_session(session, helo)
                                   : send_helo(session, helo);
  if (status == 0) {
    status = send_mail_from(session, login);
  }
  if (status == 0) {
    status = send_recipients(session, recipients);
  }
  if (status == 0) {
    status = send_data_command(session);
  }
  return status;
}
