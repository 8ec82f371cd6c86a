#include "socket/connection.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "socket/deadline.h"
#include "socket/status.h"

net_task current_task = net_no_task;

int socket_error_status(int error) { return error - 5000; }

// True when every character of `text` is a decimal digit 0 to 9; true for
// the empty text.
static bool all_digits(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
  }
  return true;
}

// Unexpected socket errors go to the debug channel, never to standard
// output or error.
__attribute__((format(printf, 1, 2))) static void debug_printf(
    const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  debug_write(line);
}

// The first argument of select: Windows Sockets ignores it, POSIX needs the
// highest descriptor in the sets plus one.
static int select_width(net_socket sock) { return static_cast<int>(sock) + 1; }

// Finds the port, in network byte order, for `service`.
static int find_port(const char* service, uint16_t* out) {
  if (all_digits(service)) {
    char* end;
    long number = strtol(service, &end, 10);
    if (end == service) {
      return GS_SERVICE_UNRESOLVED;
    }
    // Saturate as a 32-bit long does, so that every system reads the same
    // port from an oversized number; only the low 16 bits are kept, with
    // no range check.
    if (number > INT32_MAX) {
      number = INT32_MAX;
    }
    *out = htons(static_cast<uint16_t>(number & 0xFFFF));
    return 0;
  }
  servent* entry = getservbyname(service, "tcp");
  if (entry == nullptr) {
    int error = net_lookup_error();
    if (net_lookup_gave_up(error)) {
      return GS_SERVICE_UNRESOLVED;
    }
    return socket_error_status(error);
  }
  *out = static_cast<uint16_t>(entry->s_port);  // already in network order
  return 0;
}

static int milliseconds_since(std::chrono::steady_clock::time_point start) {
  auto spent = std::chrono::steady_clock::now() - start;
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
}

// The status of a connect that failed with the socket error `error`.
static int connect_failure(int error) {
  if (net_error_kind_of(error) == net_refused) {
    return GS_CONNECTION_REFUSED;
  }
  debug_printf("unexpected error %d from connect\n", error);
  return GS_CONNECT_FAILED;
}

connection::connection(const network_limits& limits)
    : sock_(net_invalid_socket),
      receive_buffer_(new (std::nothrow) char[connection_receive_size]),
      send_buffer_(new (std::nothrow) char[connection_send_buffer_size]),
      receive_pos_(0),
      send_fill_(0),
      receive_count_(0),
      tls_(nullptr),
      task_(net_no_task),
      wait_ms_(limits.wait_ms),
      deadline_(limits.deadline_ms),
      select_limit_{0, 0} {
  FD_ZERO(&select_set_);
}

connection::~connection() {
  tls_close(tls_);
  delete[] receive_buffer_;
  delete[] send_buffer_;
}

int connection::connect_to(const char* host, const char* service) {
  if (receive_buffer_ == nullptr || send_buffer_ == nullptr) {
    return GS_NO_MEMORY;
  }
  uint16_t port = 0;
  int status = find_port(service, &port);
  if (status != 0) {
    return status;
  }
  std::vector<net_address> addresses;
  if (net_resolve(host, port, &addresses) != 0) {
    return GS_HOST_UNRESOLVED;
  }
  status = connect_any(addresses);
  if (status != 0) {
    return status;
  }
  task_ = current_task;
  // SMTP is a dialogue of short lines: without this the last short segment
  // of a message waits for the server's delayed ACK. The bytes on the wire
  // stay the same.
  int on = 1;
  setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on),
             sizeof on);
  arm_select(wait_ms_);
  return 0;
}

// One wait limit covers the whole walk, so that a server whose addresses
// all drop packets costs no more than any other wait. Each address gets the
// rest of it shared among the addresses left, but at least a fifteenth of
// the whole (2 of 30 seconds): a refusal takes almost nothing and leaves
// its share to the next. The status is that of the last address tried.
int connection::connect_any(const std::vector<net_address>& addresses) {
  auto start = std::chrono::steady_clock::now();
  // The run's deadline may leave less than the usual limit.
  int budget_ms = deadline_.cut(wait_ms_);
  int least_ms = budget_ms / 15;
  int status = GS_NO_SOCKET;
  for (size_t i = 0; i < addresses.size(); ++i) {
    int left_ms = budget_ms - milliseconds_since(start);
    if (i > 0 && left_ms <= 0) {
      break;
    }
    int share_ms = left_ms / static_cast<int>(addresses.size() - i);
    share_ms = std::min(std::max(share_ms, least_ms), left_ms);
    int attempt = connect_address(addresses[i], std::max(share_ms, 0));
    if (attempt == 0) {
      return 0;
    }
    // No socket for an address (its family unsupported, say) is no answer
    // from the server: an earlier address's failure says more.
    if (attempt != GS_NO_SOCKET || status == GS_NO_SOCKET) {
      status = attempt;
    }
  }
  return status;
}

// Connects a new socket to `address`, waiting at most `wait_ms`. The
// socket of the previous address is closed only once a new one exists, so
// that after a failed connect the connection always holds its socket.
int connection::connect_address(const net_address& address, int wait_ms) {
  net_socket sock = socket(address.family, SOCK_STREAM, 0);
  if (sock == net_invalid_socket) {
    return GS_NO_SOCKET;
  }
  // A process that inherited many open descriptors can get one that select
  // cannot watch; it is given back at once, as if none could be had.
  if (!net_socket_selectable(sock)) {
    net_close_socket(sock);
    return GS_NO_SOCKET;
  }
  if (sock_ != net_invalid_socket) {
    net_close_socket(sock_);
  }
  sock_ = sock;
  net_set_dont_linger(sock_);
  // Non-blocking before connecting: the wait for the outcome is a select
  // with a limit, not the system's own retries of about two minutes.
  net_set_nonblocking(sock_);
  int error = net_start_connect(sock_, address);
  if (error == 0) {
    return 0;
  }
  net_error_kind kind = net_error_kind_of(error);
  if (kind == net_would_block || kind == net_in_progress) {
    return wait_connected(wait_ms);
  }
  return connect_failure(error);
}

// Waits for a connect under way. POSIX reports its end as writable, Windows
// Sockets a failure in the error set: both sets are watched.
int connection::wait_connected(int wait_ms) {
  arm_select(wait_ms);
  fd_set error_set = select_set_;
  int ready = select(select_width(sock_), nullptr, &select_set_, &error_set,
                     &select_limit_);
  if (ready == 0) {
    debug_printf("connect: no answer within %d ms\n", wait_ms);
    return GS_CONNECT_FAILED;
  }
  if (ready < 0) {
    return connect_failure(net_last_error());
  }
  // A server that accepts and resets at once may have reset the connection
  // by now. It was made all the same, and the first read or send finds its
  // end, as when the reset comes later.
  int error = net_connect_error(sock_);
  if (error == 0 || net_reset_after_connect(error)) {
    return 0;
  }
  return connect_failure(error);
}

int connection::local_address(std::string* out) const {
  net_address address;
  std::string text;
  if (net_local_address(sock_, &address) != 0 ||
      net_address_text(address, &text) != 0) {
    return GS_CONNECT_FAILED;
  }
  if (address.family != AF_INET6) {
    *out = "[" + text + "]";
    return 0;
  }
  // RFC 5321, section 4.1.3: an IPv6 literal is tagged, and has no room
  // for the zone of a link-local address ("fe80::1%eth0").
  *out = "[IPv6:" + text.substr(0, text.find('%')) + "]";
  return 0;
}

void connection::arm_select(int wait_ms) {
  FD_ZERO(&select_set_);
  FD_SET(sock_, &select_set_);
  select_limit_.tv_sec = wait_ms / 1000;
  select_limit_.tv_usec = (wait_ms % 1000) * 1000;
}

// Refills the used-up receive buffer. On any failure it stays used up, so
// the next read goes to the network again.
int connection::get_buffer(int nowait) {
  // Past the run's deadline nothing more is read, even what has arrived: a
  // server that sends without end must not keep the run going.
  if (nowait == 0 && deadline_.passed()) {
    return GS_TRY_LATER;
  }
  if (tls_ != nullptr) {
    return get_tls_buffer(nowait);
  }
  arm_select(nowait != 0 ? 0 : deadline_.cut(wait_ms_));
  int ready = select(select_width(sock_), &select_set_, nullptr, nullptr,
                     &select_limit_);
  if (ready < 0) {
    int error = net_last_error();
    if (nowait != 0 && net_error_kind_of(error) == net_in_progress) {
      return GS_TRY_LATER;
    }
    debug_printf("connection::get_buffer() unexpected error from select: %d",
                 error);
  } else if (ready == 0 && nowait != 0) {
    return GS_TRY_LATER;
  }
  // After a wait that ran out, recv finds nothing and says it would block.
  auto received = recv(sock_, receive_buffer_, connection_receive_size, 0);
  if (received == 0) {
    return GS_CONNECTION_DROPPED;
  }
  if (received < 0) {
    int error = net_last_error();
    switch (net_error_kind_of(error)) {
      case net_would_block:
        return GS_TRY_LATER;
      case net_dropped:
      case net_not_connected:
        return GS_CONNECTION_DROPPED;
      default:
        debug_printf("connection::get_buffer() unexpected error: %d", error);
        return GS_RECEIVE_FAILED;
    }
  }
  receive_count_ = static_cast<uint32_t>(received);
  receive_pos_ = 0;
  return 0;
}

int connection::get_char(int nowait, char* out) {
  if (receive_pos_ >= receive_count_) {
    int status = get_buffer(nowait);
    if (status != 0) {
      return status;
    }
  }
  *out = receive_buffer_[receive_pos_++];
  return 0;
}

// Waits until the socket takes data again. A peer that takes nothing for
// the whole wait limit gives GS_TRY_LATER: a server that stopped reading
// must not hold the program for ever.
int connection::wait_writable() {
  if (deadline_.passed()) {
    return GS_TRY_LATER;
  }
  arm_select(deadline_.cut(wait_ms_));
  int ready = select(select_width(sock_), nullptr, &select_set_, nullptr,
                     &select_limit_);
  if (ready < 0) {
    debug_printf("connection::put_data() unexpected error from select: %d",
                 net_last_error());
    return 0;  // the next send tells whether the socket is usable
  }
  return ready == 0 ? GS_TRY_LATER : 0;
}

int connection::put_data(const char* data, uint32_t length) {
  return send_pieces(data, length, connection_send_limit);
}

// The send is tried first and the wait comes only when it would block: the
// same bytes in the same pieces, without a select before every piece. Each
// send call is offered at most `limit` bytes; TLS makes its own records.
int connection::send_pieces(const char* data, uint32_t length, uint32_t limit) {
  if (tls_ != nullptr) {
    return send_tls(data, length);
  }
  while (length > 0) {
    uint32_t piece = length < limit ? length : limit;
    auto sent = send(sock_, data, piece, net_send_flags);
    if (sent >= 0) {
      data += sent;
      length -= static_cast<uint32_t>(sent);
      continue;
    }
    int error = net_last_error();
    net_error_kind kind = net_error_kind_of(error);
    if (kind == net_would_block || kind == net_in_progress) {
      int status = wait_writable();
      if (status != 0) {
        return status;
      }
      continue;
    }
    if (kind == net_not_connected) {
      return GS_CONNECTION_DROPPED;
    }
    // A reset connection ends a send here, unlike a read: only "not
    // connected" counts as dropped on the sending side.
    debug_printf("connection::put_data() unexpected error from send(): %d",
                 error);
    return GS_SEND_FAILED;
  }
  return 0;
}

int connection::put_data_buffered(const char* data, uint32_t length) {
  // Single bytes (a dot added at a line start, a CR or LF owed) are common
  // between the long runs of the text.
  if (length == 1 && send_fill_ + 1 < connection_send_buffer_size) {
    send_buffer_[send_fill_++] = *data;
    return 0;
  }
  while (length > 0) {
    uint32_t room = connection_send_buffer_size - send_fill_;
    if (length < room) {
      memcpy(send_buffer_ + send_fill_, data, length);
      send_fill_ += length;
      return 0;
    }
    // A full buffer goes out at once, so every block has the buffer's size
    // (four whole records under TLS).
    memcpy(send_buffer_ + send_fill_, data, room);
    int status = send_pieces(send_buffer_, connection_send_buffer_size,
                             connection_send_buffer_size);
    if (status != 0) {
      return status;
    }
    send_fill_ = 0;
    data += room;
    length -= room;
  }
  return 0;
}

int connection::put_data_flush() {
  int status = send_pieces(send_buffer_, send_fill_, send_fill_);
  if (status != 0) {
    return status;
  }
  send_fill_ = 0;
  return 0;
}

int connection::close() {
  tls_close(tls_);
  tls_ = nullptr;
  if (net_close_socket(sock_) != 0) {
    return GS_CLOSE_FAILED;
  }
  return 0;
}

// Waits as the TLS session asks, up to `wait_ms`: GS_TRY_LATER when the
// socket did not become ready. A failed select lets the next TLS call tell
// whether the socket is still usable.
int connection::wait_for_tls(tls_result want, int wait_ms) {
  arm_select(wait_ms);
  fd_set* read_set = want == tls_want_read ? &select_set_ : nullptr;
  fd_set* write_set = want == tls_want_write ? &select_set_ : nullptr;
  int ready =
      select(select_width(sock_), read_set, write_set, nullptr, &select_limit_);
  if (ready < 0) {
    debug_printf("connection: unexpected error from select under TLS: %d",
                 net_last_error());
    return 0;
  }
  return ready == 0 ? GS_TRY_LATER : 0;
}

// The status of a TLS read or send that failed, as the plain socket gives
// it: a closed or reset connection is dropped, anything else a failed
// receive or send.
static int tls_failure_status(tls_result result, bool sending) {
  int failed = sending ? GS_SEND_FAILED : GS_RECEIVE_FAILED;
  if (result == tls_closed) {
    return GS_CONNECTION_DROPPED;
  }
  if (result == tls_socket_failed) {
    int error = net_last_error();
    net_error_kind kind = net_error_kind_of(error);
    if (kind == net_not_connected || (!sending && kind == net_dropped)) {
      return GS_CONNECTION_DROPPED;
    }
    debug_printf("connection: unexpected socket error under TLS: %d", error);
    return failed;
  }
  debug_printf("connection: TLS %s failed (result %d)",
               sending ? "send" : "read", static_cast<int>(result));
  return failed;
}

// What is left of a wait limit of `limit_ms` that began at `started`,
// cut to `deadline`; 0 once either has passed.
static int wait_left(std::chrono::steady_clock::time_point started,
                     int limit_ms, const network_deadline& deadline) {
  int spent = milliseconds_since(started);
  return deadline.cut(spent < limit_ms ? limit_ms - spent : 0);
}

// Records that carry no data (a key update, a session ticket) are no
// answer: the wait limit covers the whole read, not each record, and the
// TLS session hands back after every record, so a server that streams
// them cannot hold the read past the limit or the run past its deadline.
int connection::get_tls_buffer(int nowait) {
  auto started = std::chrono::steady_clock::now();
  int limit_ms = nowait != 0 ? 0 : wait_ms_;
  for (int round = 0;; ++round) {
    uint32_t count = 0;
    tls_result result =
        tls_read(tls_, receive_buffer_, connection_receive_size, &count);
    if (result == tls_done) {
      receive_count_ = count;
      receive_pos_ = 0;
      return 0;
    }
    if (result != tls_want_read && result != tls_want_write) {
      return tls_failure_status(result, false);
    }
    int left = wait_left(started, limit_ms, deadline_);
    if (round > 0 && left == 0) {
      return GS_TRY_LATER;
    }
    int status = wait_for_tls(result, left);
    if (status != 0) {
      return status;
    }
  }
}

// A send that must wait is offered the same bytes again, as TLS requires.
int connection::send_tls(const char* data, uint32_t length) {
  while (length > 0) {
    uint32_t taken = 0;
    tls_result result = tls_write(tls_, data, length, &taken);
    if (result == tls_done) {
      data += taken;
      length -= taken;
      continue;
    }
    if (result != tls_want_read && result != tls_want_write) {
      return tls_failure_status(result, true);
    }
    if (deadline_.passed()) {
      return GS_TRY_LATER;
    }
    int status = wait_for_tls(result, deadline_.cut(wait_ms_));
    if (status != 0) {
      return status;
    }
  }
  return 0;
}

// The whole handshake gets one wait limit, as one read does, and ends at
// the run's deadline.
int connection::run_handshake(char (&reason)[tls_reason_size]) {
  auto started = std::chrono::steady_clock::now();
  for (int round = 0;; ++round) {
    tls_result result = tls_handshake(tls_, reason);
    if (result == tls_done) {
      return 0;
    }
    if (result != tls_want_read && result != tls_want_write) {
      return GS_TLS_FAILED;
    }
    int left = wait_left(started, wait_ms_, deadline_);
    if ((round > 0 && left == 0) || wait_for_tls(result, left) != 0) {
      if (deadline_.passed()) {
        snprintf(reason, sizeof reason,
                 "handshake failed: the run's time for the network is up");
      } else {
        snprintf(reason, sizeof reason,
                 "handshake failed: no answer within %d seconds",
                 wait_ms_ / 1000);
      }
      return GS_TLS_FAILED;
    }
  }
}

int connection::start_tls(const tls_request& request, char* reason,
                          uint32_t reason_size) {
  char why[tls_reason_size] = {};
  int status = 0;
  if (tls_ != nullptr) {
    snprintf(why, sizeof why, "TLS is already running");
    status = GS_TLS_FAILED;
  } else if (receive_pos_ < receive_count_) {
    // The server's answer to STARTTLS must be the last thing it sends in
    // clear: anything behind it could be a command put there by someone in
    // between, read later as if it came over TLS (RFC 3207, section 5).
    snprintf(why, sizeof why, "bytes arrived in clear before the handshake");
    status = GS_TLS_FAILED;
  } else if (tls_open(sock_, request, &tls_, why) != tls_done) {
    status = GS_TLS_FAILED;
  } else {
    status = run_handshake(why);
  }
  if (status == 0) {
    // A TLS 1.3 server sends its session tickets after the handshake and,
    // under Nagle, holds its next reply until they are acknowledged: a
    // delayed ACK here would stall that reply for its whole wait.
    net_ask_quick_ack(sock_);
  }
  if (status != 0) {
    snprintf(reason, reason_size, "%s", why);
    // Neither side may go on in clear now; close still works as before.
    net_shutdown(sock_);
    return status;
  }
  if (request.details != nullptr) {
    tls_describe(tls_, request.details);
  }
  return 0;
}
