#ifndef PLATFORM_TLS_H
#define PLATFORM_TLS_H

// TLS on a connected socket, as the socket layer uses it: one client
// session per connection, checked against the server's name. The session
// (OpenSSL on POSIX systems, Schannel on Windows) reads and sends on the
// non-blocking socket itself and says when it must wait; the caller waits
// on the socket, so every wait keeps the caller's limit.

#include <stddef.h>
#include <stdint.h>

#include "platform/net.h"

// What a set-up session uses and what the server's certificate says, for
// a reader: texts empty when not known.
struct tls_details {
  char protocol[32];  // "TLSv1.3"
  char cipher[96];    // the cipher suite's name
  char subject[256];  // the certificate's subject, as one line
  char issuer[256];   // its issuer
  char expires[32];   // its last valid day, "2027-03-01"
  bool expiry_known;  // `days_left` holds a value
  long days_left;     // whole days from now to its expiry, < 0 past
};

// One TLS session on one socket.
struct tls_session;

// What a session is asked to check.
struct tls_request {
  // The server as the user named it: a host name (sent as SNI and matched
  // against the certificate's names) or an IPv4 or IPv6 address (matched
  // against its addresses; no SNI).
  const char* server_name;
  // PEM certificates to trust instead of the system's store; null for the
  // system's store.
  const char* ca_file;
  // False: the server's certificate is not checked at all.
  bool verify;
  // When not null, filled (tls_describe) once the session is set up.
  tls_details* details = nullptr;
};

// Results of the operations below.
enum tls_result {
  tls_done,                 // finished
  tls_want_read,            // wait until the socket is readable, then again
  tls_want_write,           // wait until the socket is writable, then again
  tls_closed,               // the peer ended the session or the connection
  tls_socket_failed,        // a socket call failed: net_last_error() says why
  tls_protocol_failed,      // the peer broke the protocol or refused ours
  tls_certificate_refused,  // the server's certificate did not pass
  tls_trust_unreadable,     // the trusted certificates could not be loaded
  tls_unavailable,          // this build has no TLS
};

// Room for the reason texts below, NUL included.
constexpr size_t tls_reason_size = 256;

// True when this build can set up TLS at all.
bool tls_available();

// Makes a client session for the connected non-blocking `sock`, TLS 1.2 or
// later with the library's default ciphers, trusting `request.ca_file` or
// the system's store. On tls_done `*out` holds the session (release it
// with tls_close); otherwise `*out` is null and `reason` says why.
tls_result tls_open(net_socket sock, const tls_request& request,
                    tls_session** out, char (&reason)[tls_reason_size]);

// Carries the handshake on; call again after waiting as the result says.
// tls_done once the session is set up and the certificate has passed;
// otherwise a failure with `reason` (a certificate's verify reason, say).
tls_result tls_handshake(tls_session* session, char (&reason)[tls_reason_size]);

// Fills `*out` for the set-up `session`; what cannot be learned stays
// empty. Cannot fail.
void tls_describe(tls_session* session, tls_details* out);

// Reads decrypted bytes: on tls_done stores 1 to `size` of them in `buffer`
// and their number in `*out_count`.
tls_result tls_read(tls_session* session, char* buffer, uint32_t size,
                    uint32_t* out_count);

// Sends up to `size` bytes (at most one record) of `data`: on tls_done
// `*out_count` is the number taken, at least 1. After tls_want_write the
// same bytes must be offered again.
tls_result tls_write(tls_session* session, const char* data, uint32_t size,
                     uint32_t* out_count);

// Tells the peer the session ends (once, without waiting for its answer)
// and releases the session. Null is allowed. The socket stays open.
void tls_close(tls_session* session);

// Overwrites `size` bytes at `data` so that the compiler cannot leave the
// write out: for buffers that held a secret.
void tls_wipe(void* data, size_t size);

#endif  // PLATFORM_TLS_H
