#ifndef SMTP_SESSION_H
#define SMTP_SESSION_H

#include <stddef.h>

#include <string>

#include "smtp/reply.h"
#include "socket/status.h"

// One SMTP session, from the connect through the envelope up to DATA, and
// its end: QUIT and the close, after success or failure. The socket layer's
// entry table must be bound before a session opens.

// Room for the local host name, its NUL included.
constexpr size_t local_host_size = 1024;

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

// What the client holds of one session: the open connection (null when
// none), the local host name it learned on connecting, the host it
// connected to, and how the session is secured (null: not at all).
struct smtp_session {
  connection_handle conn = nullptr;
  char local_host[local_host_size] = {};
  std::string host;
  const smtp_security* security = nullptr;
};

// Takes the next name of a recipient list (split at " ,\n\t\r") at or
// after `*place`: sets `*out_name` and `*out_length` to it and moves
// `*place` past it and the separators after it. False when no name is left.
bool next_recipient(const char** place, const char** out_name,
                    size_t* out_length);

// True when the recipient list `recipients` (null allowed) holds a name:
// a character outside the separators " ,\n\t\r".
bool holds_recipient(const char* recipients);

// Checks, before any connection, that the envelope sender `login`, each name
// of `recipients` (split at " ,\n\t\r") and the HELO name `helo` (null
// allowed) fit in a command line and hold no line break. Returns 0, or 7
// after printing one refusal line (silent under quiet).
int check_envelope_values(const char* login, const char* recipients,
                          const char* helo);

// Checks, before anything is sent or stored, that `sender` (null allowed)
// can be the envelope sender of a MAIL line: short enough, and free of line
// breaks, "<", ">", spaces and control characters. Returns 0, or 7 after
// printing one refusal line naming `what` (silent under quiet).
int check_sender_value(const char* what, const char* sender);

// Checks, before any connection, that `server` writes an IPv6 address in
// brackets (split_server_address takes it). Returns 0, or 7 after printing
// one refusal line (silent under quiet).
int check_server_value(const char* server);

// Connects to `server` ("host", "host:port", "[v6]" or "[v6]:port"; without
// a port the "smtp" service, else port 25, or 465 when the session's
// security asks for implicit TLS) and stores the host (without brackets) in
// `session->host` and the local host name in `session->local_host`. Returns
// 0 with `session->conn` open, or -1 after printing the failure (a bare
// IPv6 address is refused as by check_server_value); when only the host
// name query fails, the connection is left open in `session->conn`.
int connect_smtp_server(const char* server, smtp_session* session);

// Runs the whole envelope: check_envelope_values, connect_smtp_server and
// send_smtp_envelope. Returns 0 when the server accepted DATA, else -1 (a
// refused value connects nothing; later failures have ended the session),
// or the exit code of a failed TLS set-up (8) or login (9).
int prepare_smtp_message(const char* server, const char* login,
                         const char* recipients, const char* helo,
                         smtp_session* session);

// On an open session: reads the greeting, then sends HELO (with `helo`, or
// when `helo` is null or empty with `session->local_host`, which a host
// name without a dot gives up for the resolver's fully qualified name or,
// failing that, the address literal of the connection's local end), MAIL, one
// RCPT per name of `recipients` and DATA. Returns 0 when DATA got 354;
// otherwise prints why and what the server said, sends QUIT, closes the
// connection and returns -1. A secured session starts TLS first when implicit,
// and says EHLO instead of HELO, then STARTTLS and AUTH as asked
// (smtp/secure.h); a failure there returns 8 or 9 with the connection
// closed.
int send_smtp_envelope(smtp_session* session, const char* login,
                       const char* recipients, const char* helo);

// Sends "<verb> <name>\r\n" with `verb` "HELO " or "EHLO " and the name
// `helo`, or `session->local_host` when `helo` is null or empty. Returns 0,
// or 7 after printing why the name was refused (nothing is sent then).
int put_hello(smtp_session* session, const char* verb, const char* helo);

// Ends a failed session: prints `message` and a line feed unless quiet (a
// null `message` prints nothing), then, when the failure came from the
// server's `reply` (null when none), its last line (print_server_reply);
// sends QUIT, reads one reply and closes the connection, going through
// every step whatever fails on the way.
void abort_smtp_session(smtp_session* session, const char* message,
                        const smtp_reply* reply = nullptr);

// Ends a successful session: sends QUIT and reads one reply, whatever its
// code. Returns 0, or -1 when QUIT could not be sent. Leaves the connection
// open for close_smtp_socket.
int finish_smtp_message(smtp_session* session);

// Closes `session->conn` and sets it to null. Returns 0, or -1 after
// printing the status of a failure (the handle is then kept).
int close_smtp_socket(smtp_session* session);

#endif  // SMTP_SESSION_H
