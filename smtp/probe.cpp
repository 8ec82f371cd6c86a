#include "smtp/probe.h"

#include <string.h>

#include "smtp/envelope.h"

namespace {

// Keeps the first word after the code of the greeting's first line in
// `context`, an smtp_probe: the server's name (RFC 5321, section 4.2).
void keep_server_name(const char* line, size_t length, void* context) {
  smtp_probe* probe = static_cast<smtp_probe*>(context);
  if (probe->server_name[0] != '\0' || length <= 4) {
    return;
  }
  const char* name = line + 4;
  const char* end = static_cast<const char*>(memchr(name, ' ', length - 4));
  size_t name_length =
      end != nullptr ? static_cast<size_t>(end - name) : length - 4;
  printable_reply(name, name_length, probe->server_name,
                  sizeof probe->server_name);
}

}  // namespace

int probe_smtp_session(smtp_session* session, const char* helo,
                       smtp_probe* out) {
  *out = smtp_probe();
  int status = greet_smtp_server(session, helo, keep_server_name, out);
  out->offered = session->offered;
  if (status != 0) {
    return status;
  }
  out->logged_in = session->security->auth_user != nullptr;
  finish_smtp_message(session);
  close_smtp_socket(session);
  return 0;
}
