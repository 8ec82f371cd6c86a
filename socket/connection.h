#ifndef SOCKET_CONNECTION_H
#define SOCKET_CONNECTION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/tls.h"
#include "socket/deadline.h"

// Size of the receive buffer, in bytes: replies are read a byte at a time.
constexpr uint32_t connection_receive_size = 512;

// Size of the send buffer, in bytes. A message text goes out in blocks of
// this size, each handed to one send call: on a 100 MiB text, 1,600 sends
// instead of 204,800 of 512 bytes. It is a whole number of 16 KiB TLS
// records.
constexpr uint32_t connection_send_buffer_size = 64 * 1024;

// The most bytes handed to one send call by an unbuffered put.
constexpr uint32_t connection_send_limit = 1024;

// The identity of the program using the socket layer; net_no_task until
// bind_gensock_entries records it. Connections record it on connecting.
extern net_task current_task;

// The status code for a socket error number that has no named code: the
// number minus 5000. The number is the Windows Sockets error on Windows; on
// POSIX systems it is the errno of the failed call (gethostname's
// ENAMETOOLONG for a short buffer, say), so these codes lie between -5000
// and -4800 there. A failed service lookup has no number on POSIX systems
// and gives GS_SERVICE_UNRESOLVED.
int socket_error_status(int error);

// One TCP connection with a 512-byte receive buffer and a 64 KiB send
// buffer, optionally carrying TLS. Use: connect_to once; after it returned
// 0, any number of reads and sends, with start_tls at most once between
// them; close; destroy. Every operation returns a status code
// (socket/status.h). Destruction frees the buffers but does not close the
// socket.
class connection {
 public:
  // Allocates both buffers (a failed allocation is reported by connect_to)
  // and starts the deadline of `limits`; every wait of the connection is
  // held to them.
  explicit connection(const network_limits& limits = network_limits());
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Resolves `host` (a name, or a numeric IPv4 or IPv6 address without
  // brackets) and `service` (all digits: the low 16 bits of the number;
  // else a service name), then tries each address in the resolver's order
  // until one connects, all within the wait of its limits. The socket is
  // non-blocking from the start. A name with no address gives
  // GS_HOST_UNRESOLVED; otherwise a failure is that of the last address
  // tried: GS_CONNECTION_REFUSED, GS_CONNECT_FAILED (also when the limit
  // ran out), or GS_NO_SOCKET. After GS_CONNECTION_REFUSED and
  // GS_CONNECT_FAILED the last socket stays open until close; a socket
  // that select cannot watch is closed again and gives GS_NO_SOCKET.
  int connect_to(const char* host, const char* service);

  // Stores the local address of the connected socket as an address literal
  // for HELO (RFC 5321, section 4.1.3): "[192.0.2.1]" or "[IPv6:2001:db8::1]".
  // Returns 0, or GS_CONNECT_FAILED when it cannot be had.
  int local_address(std::string* out) const;

  // Stores the next received byte in `*out`. When the receive buffer is
  // used up, waits up to the wait of its limits for the network (cut to
  // what its deadline leaves), or not at all if `nowait` is nonzero
  // (GS_TRY_LATER when nothing came). Stores nothing on failure.
  int get_char(int nowait, char* out);

  // Sends the `length` bytes at `data`, at most 1024 bytes per send call.
  // Gives GS_TRY_LATER when the peer takes nothing for the whole wait
  // limit; how much went out is then unknown.
  int put_data(const char* data, uint32_t length);

  // Appends the bytes to the send buffer and sends it whole, in one send
  // call where the system takes it, each time it fills. On failure the
  // bytes of the block that failed and all after it are not kept.
  int put_data_buffered(const char* data, uint32_t length);

  // Sends what the send buffer holds and empties it; on failure it is kept.
  int put_data_flush();

  // Sets up TLS on the open connection as `request` asks: from here on
  // every read and send goes through the TLS session, each wait with the
  // same limit; the send buffer holds four whole records. The handshake as
  // a whole, and each read as a whole (records without data do not count
  // as an answer), get one wait limit, and all of it ends at the run's
  // deadline. Bytes already
  // received and not yet read are refused (they came unprotected). On
  // failure returns GS_TLS_FAILED with the reason in `reason` (NUL-ended,
  // cut to `reason_size`), and the connection takes no more data either
  // way: nothing can go out in clear after a failed start.
  int start_tls(const tls_request& request, char* reason, uint32_t reason_size);

  // Ends the TLS session if one runs, then closes the socket;
  // GS_CLOSE_FAILED if that fails. Changes nothing else.
  int close();

  // The task recorded by a successful connect_to; net_no_task before.
  net_task get_task() const { return task_; }

 private:
  int connect_any(const std::vector<net_address>& addresses);
  int connect_address(const net_address& address, int wait_ms);
  int wait_connected(int wait_ms);
  int get_buffer(int nowait);
  int wait_writable();
  void arm_select(int wait_ms);
  int send_pieces(const char* data, uint32_t length, uint32_t limit);
  int wait_for_tls(tls_result want, int wait_ms);
  int get_tls_buffer(int nowait);
  int send_tls(const char* data, uint32_t length);
  int run_handshake(char (&reason)[tls_reason_size]);

  net_socket sock_;
  char* receive_buffer_;
  char* send_buffer_;
  uint32_t receive_pos_;
  uint32_t send_fill_;
  uint32_t receive_count_;
  tls_session* tls_;  // null: bytes go in clear
  net_task task_;
  int wait_ms_;
  network_deadline deadline_;
  fd_set select_set_;
  timeval select_limit_;
};

#endif  // SOCKET_CONNECTION_H
