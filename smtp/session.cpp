#include "smtp/session.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/output.h"
#include "base/refusal.h"
#include "smtp/reply.h"
#include "smtp/secure.h"
#include "socket/gensock.h"
#include "socket/server_address.h"

namespace {

// Every command line is composed in a buffer of this size, its NUL
// included, so the line with its "\r\n" holds at most 255 bytes.
constexpr size_t command_line_size = 256;

// Envelope names are separated by any of these; CR and LF among them mean a
// name taken from the list can never end its command line early.
const char recipient_separators[] = " ,\n\t\r";

// What a refusal names for each value.
const char sender_what[] = "-f";
const char helo_what[] = "-hostname";
const char local_host_what[] = "local host name";
const char recipient_what[] = "-t/-c/-b recipient";
const char server_what[] = "-server/-install";

// A command line that carries a name: prefix, name, suffix.
struct command_form {
  const char* prefix;
  const char* suffix;
};
const command_form helo_form = {"HELO ", "\r\n"};  // EHLO has the same form
// The two envelope lines differ: no space after "From:", one after "To:".
const command_form mail_form = {"MAIL From:<", ">\r\n"};
const command_form rcpt_form = {"RCPT To: <", ">\r\n"};

// The longest name that fits: 248 for HELO, 241 for MAIL, 242 for RCPT.
size_t name_limit(const command_form& form) {
  return command_line_size - 1 - strlen(form.prefix) - strlen(form.suffix);
}

const char* text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// A CR or LF inside a name would end its command line early and let the
// rest of the name pass as a second command (RFC 5321, section 2.3.8).
// In an address, "<", ">", a space or a control character would close the
// path early and add ESMTP parameters of the caller's choosing after it
// (RFC 5321, section 4.1.2: none of them belongs in a path).
int check_name(const char* what, const char* name, size_t length,
               size_t limit, bool is_address) {
  if (memchr(name, '\r', length) != nullptr ||
      memchr(name, '\n', length) != nullptr) {
    return refuse_line_break(what);
  }
  if (is_address) {
    for (size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c == '<' || c == '>' || c == ' ' || c < 0x20 || c == 0x7F) {
        return refuse_address_character(what);
      }
    }
  }
  if (length > limit) {
    return refuse_too_long(what, static_cast<int>(limit));
  }
  return 0;
}

}  // namespace

// Separators anywhere give no name: an empty one would go out as
// "RCPT To: <>", which no server takes.
bool next_recipient(const char** place, const char** out_name,
                    size_t* out_length) {
  const char* name = *place + strspn(*place, recipient_separators);
  if (*name == '\0') {
    return false;
  }
  size_t length = strcspn(name, recipient_separators);
  const char* rest = name + length;
  *place = rest + strspn(rest, recipient_separators);
  *out_name = name;
  *out_length = length;
  return true;
}

namespace {

// Composes and sends the line for `name`. Returns 0, or 7 after printing
// the refusal of a name that does not fit or holds a line break, or of an
// address that holds a character no path may hold (then nothing is sent).
int put_named_command(connection_handle conn, const command_form& form,
                      const char* what, const char* name, size_t length) {
  // MAIL and RCPT put their name in angle brackets: it is an address.
  bool is_address = form.suffix[0] == '>';
  int status =
      check_name(what, name, length, name_limit(form), is_address);
  if (status != 0) {
    return status;
  }
  char line[command_line_size];
  size_t prefix_length = strlen(form.prefix);
  size_t suffix_length = strlen(form.suffix);
  memcpy(line, form.prefix, prefix_length);
  memcpy(line + prefix_length, name, length);
  memcpy(line + prefix_length + length, form.suffix, suffix_length);
  size_t line_length = prefix_length + length + suffix_length;
  // The reply decides: a failed send shows up as a failed read or an
  // unexpected code.
  put_smtp_line(conn, line, static_cast<uint32_t>(line_length));
  return 0;
}

// put_named_command, then reads the reply into `*out_reply`.
int send_named_command(connection_handle conn, const command_form& form,
                       const char* what, const char* name, size_t length,
                       smtp_reply* out_reply) {
  int status = put_named_command(conn, form, what, name, length);
  if (status != 0) {
    return status;
  }
  read_smtp_reply(conn, out_reply, nullptr, nullptr);
  return 0;
}

// Ends the session after `reply` (null when no reply is to blame).
int end_session(smtp_session* session, const char* message,
                const smtp_reply* reply) {
  abort_smtp_session(session, message, reply);
  return -1;
}

// A bare host name ("web01") is no name a server can check: HELO wants a
// fully qualified domain name, or the address literal of the client's end
// when it has none (RFC 5321, section 4.1.1.1). The resolver's name with a
// dot comes first, then the literal; when neither can be had, the bare name
// is said as it is.
void qualify_local_host(smtp_session* session) {
  char* host = session->local_host;
  if (memchr(host, '\0', sizeof session->local_host) == nullptr ||
      strchr(host, '.') != nullptr) {
    return;
  }
  char name[local_host_size];
  if (gensock_entries.qualified_host_name(host, name, sizeof name) == 0 ||
      gensock_entries.local_address(session->conn, name, sizeof name) == 0) {
    memcpy(host, name, strlen(name) + 1);
  }
}

int send_helo(smtp_session* session, const char* helo) {
  if (put_hello(session, helo_form.prefix, helo) != 0) {
    return end_session(session, nullptr, nullptr);
  }
  smtp_reply reply;
  if (read_smtp_reply(session->conn, &reply, nullptr, nullptr) != 250) {
    return end_session(session, "SMTP server error", &reply);
  }
  return 0;
}

int send_mail_from(smtp_session* session, const char* login) {
  const char* name = text_or_empty(login);
  smtp_reply reply;
  if (send_named_command(session->conn, mail_form, sender_what, name,
                         strlen(name), &reply) != 0) {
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
    if (send_named_command(session->conn, rcpt_form, recipient_what, name,
                           length, &reply) != 0) {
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
  put_smtp_line(session->conn, "DATA\r\n", 6);
  smtp_reply reply;
  if (read_smtp_reply(session->conn, &reply, nullptr, nullptr) != 354) {
    return end_session(session, "Mail server error accepting message data",
                       &reply);
  }
  return 0;
}

}  // namespace

bool holds_recipient(const char* recipients) {
  const char* list = text_or_empty(recipients);
  return list[strspn(list, recipient_separators)] != '\0';
}

int check_envelope_values(const char* login, const char* recipients,
                          const char* helo) {
  int status = check_sender_value(sender_what, login);
  if (status != 0) {
    return status;
  }
  const char* helo_name = text_or_empty(helo);
  status = check_name(helo_what, helo_name, strlen(helo_name),
                      name_limit(helo_form), false);
  if (status != 0) {
    return status;
  }
  const char* place = text_or_empty(recipients);
  const char* name = nullptr;
  size_t length = 0;
  while (next_recipient(&place, &name, &length)) {
    status = check_name(recipient_what, name, length, name_limit(rcpt_form),
                        true);
    if (status != 0) {
      return status;
    }
  }
  return 0;
}

int check_sender_value(const char* what, const char* sender) {
  const char* name = text_or_empty(sender);
  return check_name(what, name, strlen(name), name_limit(mail_form), true);
}

int put_hello(smtp_session* session, const char* verb, const char* helo) {
  const char* what = helo_what;
  const char* name = text_or_empty(helo);
  size_t length = strlen(name);
  if (length == 0) {
    qualify_local_host(session);
    // The field may lack its NUL if the host name query cut it short; such
    // a name is refused as too long.
    what = local_host_what;
    name = session->local_host;
    const void* nul = memchr(name, '\0', sizeof session->local_host);
    length = nul != nullptr ? static_cast<const char*>(nul) - name
                            : sizeof session->local_host;
  }
  command_form form = {verb, helo_form.suffix};
  return put_named_command(session->conn, form, what, name, length);
}

int check_server_value(const char* server) {
  server_address address;
  if (split_server_address(server, &address) != 0) {
    return refuse_unbracketed_ipv6(server_what);
  }
  return 0;
}

int connect_smtp_server(const char* server, smtp_session* session) {
  server_address address;
  if (split_server_address(server, &address) != 0) {
    refuse_unbracketed_ipv6(server_what);
    return -1;
  }
  // The host without brackets: the name TLS checks the certificate for.
  session->host = address.host;
  // SMTP over TLS from the first byte has its own port (RFC 8314, 3.3).
  bool implicit_tls =
      session->security != nullptr && session->security->implicit_tls;
  const char* service = address.has_port ? address.port.c_str()
                        : implicit_tls   ? "465"
                                         : "smtp";
  int status =
      gensock_entries.connect(session->host.c_str(), service, &session->conn);
  // A system without "smtp" in its services database still knows port 25.
  if (status == GS_SERVICE_UNRESOLVED && !address.has_port && !implicit_tls) {
    status = gensock_entries.connect(session->host.c_str(), "25",
                                     &session->conn);
  }
  if (status != 0) {
    print_gensock_error("gensock_connect", status);
    return -1;
  }
  status = gensock_entries.get_host_name(session->local_host,
                                         sizeof session->local_host);
  if (status != 0) {
    print_gensock_error("gensock_gethostname", status);
    return -1;
  }
  return 0;
}

int prepare_smtp_message(const char* server, const char* login,
                         const char* recipients, const char* helo,
                         smtp_session* session) {
  if (check_envelope_values(login, recipients, helo) != 0) {
    return -1;
  }
  if (connect_smtp_server(server, session) != 0) {
    return -1;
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
  if (read_smtp_reply(session->conn, &greeting, nullptr, nullptr) != 220) {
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

void abort_smtp_session(smtp_session* session, const char* message,
                        const smtp_reply* reply) {
  if (message != nullptr) {
    say("%s\n", message);
  }
  if (reply != nullptr) {
    print_server_reply(*reply);
  }
  put_smtp_line(session->conn, "QUIT\r\n", 6);
  get_smtp_reply(session->conn);
  close_smtp_socket(session);
}

int finish_smtp_message(smtp_session* session) {
  int result = put_smtp_line(session->conn, "QUIT\r\n", 6);
  // 221 is what a server should answer, but the message is already
  // delivered: nothing it says now changes the outcome.
  get_smtp_reply(session->conn);
  return result;
}

int close_smtp_socket(smtp_session* session) {
  int status = gensock_entries.close(session->conn);
  if (status != 0) {
    print_gensock_error("gensock_close", status);
    return -1;
  }
  // The socket layer has destroyed the connection; a stale handle must not
  // reach it again.
  session->conn = nullptr;
  return 0;
}
