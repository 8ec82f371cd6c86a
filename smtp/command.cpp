#include "smtp/command.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/refusal.h"
#include "smtp/reply.h"
#include "socket/gensock.h"

namespace {

// Every command line is composed in a buffer of this size, its NUL
// included, so the line with its "\r\n" holds at most 255 bytes.
constexpr size_t command_line_size = 256;

// Envelope names are separated by any of these; CR and LF among them mean a
// name taken from the list can never end its command line early.
const char recipient_separators[] = " ,\n\t\r";

const char helo_what[] = "-hostname";
const char local_host_what[] = "local host name";

const char* text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

const command_form helo_form = {"HELO ", "\r\n"};  // EHLO has the same form

// The longest name that fits: 248 for HELO, 241 for MAIL, 242 for RCPT.
size_t name_limit(const command_form& form) {
  return command_line_size - 1 - strlen(form.prefix) - strlen(form.suffix);
}

// A CR or LF inside a name would end its command line early and let the
// rest of the name pass as a second command (RFC 5321, section 2.3.8).
// In an address, "<", ">", a space or a control character would close the
// path early and add ESMTP parameters of the caller's choosing after it
// (RFC 5321, section 4.1.2: none of them belongs in a path).
int check_name(const char* what, const char* name, size_t length, size_t limit,
               bool is_address) {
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

// Room for a MAIL or RCPT line with its ESMTP parameters, NUL included: a
// name that fits the plain line leaves room for parameters_limit bytes
// (RFC 5321, section 4.5.3.1.4: 512 octets, each extension adding its own).
constexpr size_t parameters_limit = 255;
constexpr size_t extended_line_size = command_line_size + parameters_limit;

}  // namespace

int put_envelope_command(smtp_session* session, const command_form& form,
                         const char* what, const char* name, size_t length,
                         const char* parameters, bool queued) {
  // MAIL and RCPT put their name in angle brackets: it is an address.
  bool is_address = form.suffix[0] == '>';
  int status = check_name(what, name, length, name_limit(form), is_address);
  if (status != 0) {
    return status;
  }
  // The suffix ends in the line end; the parameters go before it.
  size_t prefix_length = strlen(form.prefix);
  size_t close_length = strlen(form.suffix) - 2;
  size_t parameters_length = strnlen(parameters, parameters_limit + 1);
  if (parameters_length > parameters_limit) {
    return refuse_too_long(what, static_cast<int>(parameters_limit));
  }
  char line[extended_line_size];
  size_t used = 0;
  memcpy(line + used, form.prefix, prefix_length);
  used += prefix_length;
  memcpy(line + used, name, length);
  used += length;
  memcpy(line + used, form.suffix, close_length);
  used += close_length;
  memcpy(line + used, parameters, parameters_length);
  used += parameters_length;
  memcpy(line + used, "\r\n", 2);
  used += 2;
  // The reply decides: a failed send shows up as a failed read or an
  // unexpected code.
  if (queued) {
    queue_smtp_line(session, line, static_cast<uint32_t>(used));
  } else {
    put_smtp_line(session, line, static_cast<uint32_t>(used));
  }
  return 0;
}

namespace {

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
  if (session->entries->qualified_host_name(host, name, sizeof name) == 0 ||
      session->entries->local_address(session->conn, name, sizeof name) == 0) {
    memcpy(host, name, strlen(name) + 1);
  }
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
    status =
        check_name(recipient_what, name, length, name_limit(rcpt_form), true);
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
  return put_envelope_command(session, form, what, name, length, "", false);
}

int send_named_command(smtp_session* session, const command_form& form,
                       const char* what, const char* name, size_t length,
                       smtp_reply* out_reply) {
  int status =
      put_envelope_command(session, form, what, name, length, "", false);
  if (status != 0) {
    return status;
  }
  read_smtp_reply(session, out_reply, nullptr, nullptr);
  return 0;
}

int say_helo(smtp_session* session, const char* helo) {
  if (put_hello(session, "HELO ", helo) != 0) {
    abort_smtp_session(session, nullptr);
    return smtp_failed;
  }
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, nullptr, nullptr) != 250) {
    abort_smtp_session(session, "SMTP server error", &reply);
    return smtp_failed;
  }
  return 0;
}
