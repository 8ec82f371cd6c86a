#include "smtp/session.h"

#include <string.h>

#include <string>

#include "base/output.h"
#include "base/refusal.h"
#include "socket/gensock.h"
#include "socket/server_address.h"

namespace {

// What a refusal of the server text names.
const char server_what[] = "-server/-install";

}  // namespace

int check_server_value(const char* server) {
  server_address address;
  if (split_server_address(server, &address) != 0) {
    return refuse_unbracketed_ipv6(server_what);
  }
  return 0;
}

const char* default_smtp_service(const smtp_security* security) {
  if (security == nullptr) {
    return "smtp";
  }
  // SMTP over TLS from the first byte has its own port (RFC 8314, 3.3); a
  // login goes to the submission port (RFC 6409, section 3.1).
  if (security->implicit_tls) {
    return "465";
  }
  return security->auth_user != nullptr ? "587" : "smtp";
}

std::string server_tried_text(const char* server,
                              const smtp_security* security) {
  server_address address;
  if (split_server_address(server, &address) != 0) {
    return std::string();
  }
  std::string port =
      address.has_port ? address.port : default_smtp_service(security);
  bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + " port " +
         (port == "smtp" ? "25" : port);
}

// After the socket layer's message, which ends without a line end: where
// the connection was tried, for a run that asked for more than plain SMTP.
static void name_server_tried(const smtp_session& session, const char* server) {
  if (session.security == nullptr && session.trace == nullptr) {
    return;
  }
  say("\nServer tried: %s\n",
      server_tried_text(server, session.security).c_str());
}

int connect_smtp_server(const char* server, smtp_session* session) {
  server_address address;
  if (split_server_address(server, &address) != 0) {
    refuse_unbracketed_ipv6(server_what);
    return smtp_failed;
  }
  // The host without brackets: the name TLS checks the certificate for.
  session->host = address.host;
  const char* service = address.has_port
                            ? address.port.c_str()
                            : default_smtp_service(session->security);
  int status = session->entries->connect_within(
      session->host.c_str(), service, &session->limits, &session->conn);
  // A system without "smtp" in its services database still knows port 25.
  if (status == GS_SERVICE_UNRESOLVED && !address.has_port &&
      strcmp(service, "smtp") == 0) {
    service = "25";
    status = session->entries->connect_within(session->host.c_str(), service,
                                              &session->limits, &session->conn);
  }
  if (status != 0) {
    print_gensock_error("gensock_connect", status);
    name_server_tried(*session, server);
    // A server that refused, did not answer in time or could not be
    // reached may take the message later; a name that does not resolve is
    // more often wrong than briefly missing.
    if (status == GS_CONNECTION_REFUSED || status == GS_CONNECT_FAILED ||
        status == GS_TRY_LATER || status == GS_CONNECTION_DROPPED ||
        status == GS_NETWORK_NOT_READY) {
      session->failure = smtp_failure::passing;
    }
    return smtp_failed;
  }
  status = session->entries->get_host_name(session->local_host,
                                           sizeof session->local_host);
  if (status != 0) {
    print_gensock_error("gensock_gethostname", status);
    return smtp_failed;
  }
  return 0;
}

const gensock_entry_table* bound_socket_entries() {
  // The bind stores the same entries every time, and cannot fail.
  bind_gensock_entries();
  return &gensock_entries;
}

smtp_session::smtp_session(const gensock_entry_table* socket_entries,
                           const network_limits& network)
    : entries(socket_entries), limits(network) {}
