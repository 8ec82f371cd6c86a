#ifndef SMTP_SESSION_H
#define SMTP_SESSION_H

#include <stddef.h>

#include <string>
#include <vector>

#include "smtp/extensions.h"
#include "socket/deadline.h"
#include "socket/gensock.h"
#include "socket/status.h"

// What the SMTP client holds of one session, and opening its connection.

// The statuses of the client's operations beside 0. A failure has been
// reported by the time it comes back, and a session it ends is closed.
constexpr int smtp_failed = -1;       // the dialogue or the connection failed
constexpr int smtp_tls_failed = -2;   // TLS could not be set up
constexpr int smtp_auth_failed = -3;  // the login failed

// Room for the local host name, its NUL included.
constexpr size_t local_host_size = 1024;

// Room for a line of the server's words kept by a session, NUL included.
constexpr size_t session_reply_size = 256;

// How a failed session came to fail, for a caller that may try the message
// again later.
enum class smtp_failure {
  none,     // no failure, or one no server reply decided (TLS, a local fault)
  passing,  // a later try may cure it: no connection, the connection lost
            // or timed out before the text was accepted, a 4xx reply
  refused,  // the server refused for good: any other reply ended it
};

// How a session is secured. A session without one says HELO and sends
// everything in clear, as it always has.
struct smtp_security {
  bool implicit_tls = false;  // TLS from the first byte; port 465 by default
  bool starttls = false;      // TLS after the greeting, through STARTTLS
  bool verify = true;         // check the server's certificate and name
  const char* ca_file = nullptr;    // trusted certificates; null: the system's
  const char* auth_user = nullptr;  // log in as this user; null: no AUTH
  bool xoauth2 = false;             // AUTH XOAUTH2, the secret a bearer token
  // The password or token for AUTH; the caller owns and wipes it.
  const char* secret = nullptr;
  size_t secret_length = 0;
};

// A reply the server still owes a command sent in a group (RFC 2920): the
// code the command needs and the message its refusal is reported with.
struct smtp_due_reply {
  int expected;
  std::string refusal;
};

// What a line of a session's trace is.
enum class trace_kind {
  client,  // a command line the client sent
  server,  // a reply line the server sent
  note,    // what the client found out, such as the TLS set-up
};

// Who watches a session's dialogue as it goes: `show` is called with each
// line the client sends and each reply line it reads, both without their
// line ends, and with notes, handing over `context`. The text is as sent or
// read: the watcher makes it printable.
struct smtp_trace {
  void (*show)(trace_kind kind, const char* text, size_t length, void* context);
  void* context;
};

// The socket layer's entry table, bound: what the program's sessions reach
// the network through. Binding again stores the same entries.
const gensock_entry_table* bound_socket_entries();

// What the client holds of one session: the entry table it reaches the
// socket layer through and the limits its connection is held to, both
// handed in; the open connection (null when none), the local host name it
// learned on connecting, the host it connected to, how the session is
// secured (null: not at all; then it says HELO), what the server offered in
// its reply to EHLO (nothing after HELO) with the line that named its size
// limit, and where the dialogue stands.
struct smtp_session {
  smtp_session(const gensock_entry_table* socket_entries,
               const network_limits& network);

  const gensock_entry_table* entries;
  network_limits limits;
  connection_handle conn = nullptr;
  char local_host[local_host_size] = {};
  std::string host;
  const smtp_security* security = nullptr;
  smtp_extensions offered;
  // The line of the EHLO reply that offered SIZE, as the server sent it.
  std::string size_offer;
  // The server reads message text (DATA got 354): a QUIT now would be
  // taken as text, so a failure closes the connection without one.
  bool taking_text = false;
  // QUIT went out with the end of the text; only its reply is still due.
  bool quit_sent = false;
  // The text goes in BDAT chunks (RFC 3030), not after DATA.
  bool chunking = false;
  // The replies owed to commands sent in a group, oldest first.
  std::vector<smtp_due_reply> replies_due;
  // Who watches the dialogue; null: nobody.
  const smtp_trace* trace = nullptr;
  // While set, a line sent holds a secret and is traced as this text.
  const char* secret_shown = nullptr;
  // The TLS session as set up: empty until then.
  tls_details tls = {};
  // The code of the last reply read, -1 once a read or a send on the
  // connection failed, and the reply's last line in printable form.
  int last_reply_code = 0;
  char last_reply_line[session_reply_size] = {};
  // Set where the session fails: how, and the server's words then (empty
  // when none decided it).
  smtp_failure failure = smtp_failure::none;
  char failure_reply[session_reply_size] = {};
};

// Checks, before any connection, that `server` writes an IPv6 address in
// brackets (split_server_address takes it). Returns 0, or 7 after printing
// one refusal line (silent under quiet).
int check_server_value(const char* server);

// The service a session connects to when the server names no port: 465
// for implicit TLS, 587 (submission) for a login, else "smtp".
const char* default_smtp_service(const smtp_security* security);

// Where a session connects for `server`, as a reader writes it:
// "mail.example.org port 587", "[2001:db8::25] port 25" (the "smtp"
// service is port 25). Empty for a server that check_server_value refuses.
std::string server_tried_text(const char* server,
                              const smtp_security* security);

// Connects to `server` ("host", "host:port", "[v6]" or "[v6]:port"; without
// a port default_smtp_service, "smtp" falling back to port 25) and stores the
// host (without brackets) in `session->host` and the local host name in
// `session->local_host`. Returns 0 with `session->conn` open, or smtp_failed
// after printing the failure (a bare IPv6 address is refused as by
// check_server_value; a secured or traced session adds a line naming the host
// and port tried); when only the host name query fails, the connection is left
// open in `session->conn`. A connect refused, unanswered within the wait or
// with no route to the server is a passing failure (`session->failure`); an
// unknown host or service is not.
int connect_smtp_server(const char* server, smtp_session* session);

#endif  // SMTP_SESSION_H
