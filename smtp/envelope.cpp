#include "smtp/envelope.h"

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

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

const char sender_refused[] =
    "The mail server doesn't like the sender name,\n"
    "have you set your mail address correctly?";
const char data_refused[] = "Mail server error accepting message data";

// The refusal of the recipient `name`, in a buffer of 1024 bytes.
void compose_recipient_refusal(const char* name, size_t length, char* message,
                               size_t size) {
  snprintf(message, size,
           "The mail server doesn't like the name %.*s.\n"
           "Have you set the 'To: ' field correctly?",
           static_cast<int>(length), name);
}

// The ESMTP parameters of the MAIL line: what the server offers of what
// the message needs.
std::string mail_parameters(const smtp_extensions& offered,
                            const smtp_mail_facts& facts) {
  std::string parameters;
  if (offered.size && facts.size > 0) {
    char size[32];
    snprintf(size, sizeof size, " SIZE=%" PRIu64, facts.size);
    parameters += size;
  }
  if (offered.eightbitmime && facts.eight_bit) {
    parameters += " BODY=8BITMIME";
  }
  if (facts.utf8_addresses) {
    parameters += " SMTPUTF8";
  }
  return parameters;
}

// What the server said it takes, checked before MAIL, so that a message it
// cannot take is not sent at all.
int check_offer(smtp_session* session, const smtp_mail_facts& facts) {
  const smtp_extensions& offered = session->offered;
  if (offered.size && offered.size_limit > 0 &&
      facts.size > offered.size_limit) {
    char message[256];
    snprintf(message, sizeof message,
             "The message is %" PRIu64
             " bytes, more than the mail server takes (%" PRIu64 " bytes)",
             facts.size, offered.size_limit);
    // The server's words are its SIZE line; the code is the one it would
    // give MAIL for a size above its limit (RFC 1870, section 6.1).
    smtp_reply reply;
    reply.code = 552;
    snprintf(reply.last_line, sizeof reply.last_line, "%s",
             session->size_offer.c_str());
    return end_session(session, message, &reply);
  }
  // A text kept in its 8-bit form cannot be changed here: it waits for a
  // server that takes it.
  if (facts.eight_bit && !offered.eightbitmime) {
    return end_session(session,
                       "The mail server does not take 8-bit text "
                       "(it offers no 8BITMIME)",
                       nullptr);
  }
  if (facts.utf8_addresses && !offered.smtputf8) {
    return end_session(session,
                       "The mail server does not take addresses in UTF-8 "
                       "(it offers no SMTPUTF8)",
                       nullptr);
  }
  return 0;
}

int send_mail_from(smtp_session* session, const char* login,
                   const std::string& parameters) {
  const char* name = text_or_empty(login);
  if (put_envelope_command(session, mail_form, sender_what, name, strlen(name),
                           parameters.c_str(), false) != 0) {
    return end_session(session, nullptr, nullptr);
  }
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, nullptr, nullptr) != 250) {
    return end_session(session, sender_refused, &reply);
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
      compose_recipient_refusal(name, length, message, sizeof message);
      return end_session(session, message, &reply);
    }
  }
  return 0;
}

int send_data_command(smtp_session* session) {
  put_smtp_line(session, "DATA\r\n", 6);
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, nullptr, nullptr) != 354) {
    return end_session(session, data_refused, &reply);
  }
  session->taking_text = true;
  return 0;
}

// Queues MAIL and one RCPT per name, each with its reply noted as due.
int queue_envelope(smtp_session* session, const char* login,
                   const char* recipients, const std::string& parameters) {
  const char* name = text_or_empty(login);
  if (put_envelope_command(session, mail_form, sender_what, name, strlen(name),
                           parameters.c_str(), true) != 0) {
    return end_session(session, nullptr, nullptr);
  }
  session->replies_due.push_back({250, sender_refused});
  const char* place = text_or_empty(recipients);
  size_t length = 0;
  while (next_recipient(&place, &name, &length)) {
    if (put_envelope_command(session, rcpt_form, recipient_what, name, length,
                             "", true) != 0) {
      return end_session(session, nullptr, nullptr);
    }
    char message[1024];
    compose_recipient_refusal(name, length, message, sizeof message);
    session->replies_due.push_back({250, message});
  }
  return 0;
}

// Sends MAIL, every RCPT and DATA in one write (RFC 2920, section 3.1:
// DATA ends a group), then reads the replies in order. Every one is read,
// so that the reply to QUIT is the next; the first fault decides, and one
// refused recipient refuses the whole message. A DATA that got 354 after
// a fault leaves the server taking text: the session then closes without
// the end-of-data line, and the server discards the transaction.
int send_envelope_group(smtp_session* session, const char* login,
                        const char* recipients, const std::string& parameters) {
  int status = queue_envelope(session, login, recipients, parameters);
  if (status != 0) {
    return status;
  }
  queue_smtp_command(session, "DATA\r\n", 6, 354, data_refused);
  // A failed send shows up in the replies.
  flush_smtp_lines(session);
  std::string refusal;
  smtp_reply reply;
  int data_code = -1;
  status = read_due_replies(session, 0, &refusal, &reply, &data_code);
  session->taking_text = data_code == 354;
  if (status != 0) {
    return end_session(session, refusal.c_str(), &reply);
  }
  return 0;
}

// The text can go in BDAT chunks (RFC 3030) where the server offers
// CHUNKING and PIPELINING and the message has one recipient: with several,
// the server would take the chunks for those it accepted, and one refused
// recipient must refuse the whole message. Its refusal leaves BDAT
// without a recipient, which the server refuses.
bool text_goes_in_chunks(const smtp_extensions& offered,
                         const char* recipients) {
  const char* place = text_or_empty(recipients);
  const char* name = nullptr;
  size_t length = 0;
  return offered.chunking && offered.pipelining &&
         next_recipient(&place, &name, &length) &&
         !next_recipient(&place, &name, &length);
}

}  // namespace

int prepare_smtp_message(const char* server, const char* login,
                         const char* recipients, const char* helo,
                         smtp_session* session) {
  int status = open_smtp_session(server, login, recipients, helo, session);
  if (status != 0) {
    return status;
  }
  return send_smtp_mail(session, login, recipients, smtp_mail_facts());
}

int open_smtp_session(const char* server, const char* login,
                      const char* recipients, const char* helo,
                      smtp_session* session) {
  if (check_envelope_values(login, recipients, helo) != 0) {
    return smtp_failed;
  }
  if (connect_smtp_server(server, session) != 0) {
    return smtp_failed;
  }
  return greet_smtp_server(session, helo);
}

int greet_smtp_server(smtp_session* session, const char* helo,
                      reply_line_handler on_greeting, void* context) {
  const smtp_security* security = session->security;
  session->offered = smtp_extensions();
  if (security != nullptr && security->implicit_tls) {
    int status = start_session_tls(session);
    if (status != 0) {
      return status;
    }
  }
  smtp_reply greeting;
  if (read_smtp_reply(session, &greeting, on_greeting, context) != 220) {
    return end_session(session, "SMTP server error", &greeting);
  }
  return security != nullptr ? secure_smtp_session(session, helo)
                             : say_helo(session, helo);
}

int send_smtp_mail(smtp_session* session, const char* login,
                   const char* recipients, const smtp_mail_facts& facts) {
  int status = check_offer(session, facts);
  if (status != 0) {
    return status;
  }
  std::string parameters = mail_parameters(session->offered, facts);
  if (text_goes_in_chunks(session->offered, recipients)) {
    // MAIL and RCPT go out with the first chunk; send_smtp_text reads
    // their replies.
    session->chunking = true;
    return queue_envelope(session, login, recipients, parameters);
  }
  if (session->offered.pipelining) {
    return send_envelope_group(session, login, recipients, parameters);
  }
  status = send_mail_from(session, login, parameters);
  if (status == 0) {
    status = send_recipients(session, recipients);
  }
  if (status == 0) {
    status = send_data_command(session);
  }
  return status;
}

int send_smtp_envelope(smtp_session* session, const char* login,
                       const char* recipients, const char* helo) {
  int status = greet_smtp_server(session, helo);
  if (status != 0) {
    return status;
  }
  return send_smtp_mail(session, login, recipients, smtp_mail_facts());
}
