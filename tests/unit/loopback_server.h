#ifndef TESTS_UNIT_LOOPBACK_SERVER_H
#define TESTS_UNIT_LOOPBACK_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A one-connection TCP server on 127.0.0.1 for tests. It listens from
// construction on; start() runs a script in a thread of its own: accept one
// connection, then do each step in order, then close the connection.
// Everything the receive steps read is recorded for the test to check.
//
//   loopback_server server;
//   server.send("220 ready\r\n").receive_line().send("250 ok\r\n");
//   server.start();
//   ... connect to 127.0.0.1 at server.port_text() and talk ...
//   server.finish();                      // waits for the script to end
//   EXPECT_EQ("HELO me\r\n", server.pieces()[0]);
//
// The destructor stops a script that is still running (a step that waits
// on the peer or on time is cut short) and releases both sockets. A receive
// step that sees the peer close ends the script (peer_closed() is then
// true); a step that fails ends it too, and error() tells why.
class loopback_server {
 public:
  // Listens on 127.0.0.1 at `port`, or at a free ephemeral port when 0.
  // `receive_buffer_size`, when nonzero, is set as SO_RCVBUF before
  // listening, so that a peer that writes to a server that stops reading
  // fills the path after a few kilobytes. ok() tells whether it listens.
  explicit loopback_server(uint16_t port = 0, int receive_buffer_size = 0);
  ~loopback_server();
  loopback_server(const loopback_server&) = delete;
  loopback_server& operator=(const loopback_server&) = delete;

  // Script steps, added before start(); each returns the server for
  // chaining.
  // Sends `bytes` whole.
  loopback_server& send(const std::string& bytes);
  // Reads until `count` bytes have arrived or the peer closes.
  loopback_server& receive(size_t count);
  // Reads until what this step read ends with `end`, or the peer closes.
  loopback_server& receive_until(const std::string& end);
  // Reads one line: receive_until("\r\n").
  loopback_server& receive_line();
  // Reads until the peer closes the connection.
  loopback_server& receive_to_end();
  // Stays silent and reads nothing for `milliseconds`.
  loopback_server& pause(int milliseconds);
  // Stays silent and reads nothing until the server is stopped; a peer's
  // writes pile up in the kernel buffers.
  loopback_server& hold();
  // Closes the connection in order (FIN); later steps are skipped.
  loopback_server& close();
  // Closes the connection with a reset (RST, linger 0); later steps are
  // skipped.
  loopback_server& reset();

  // Starts the script thread. Call once, after the steps.
  void start();
  // Waits until the script has ended; true if it did within
  // `timeout_ms`.
  bool finish(int timeout_ms = 10000);
  // Waits until at least `count` bytes were received in all; true if they
  // were within `timeout_ms`.
  bool wait_received(size_t count, int timeout_ms = 10000);

  // True when the server listens.
  bool ok() const { return listener_ >= 0; }
  // The port it listens on, as a number and as decimal text.
  uint16_t port() const { return port_; }
  const char* port_text() const { return port_text_.c_str(); }
  // The client's port of the accepted connection, 0 before accepting.
  uint16_t peer_port() const;
  // All bytes received so far, in order.
  std::string received() const;
  // What each receive step read, one entry per step that ran.
  std::vector<std::string> pieces() const;
  // True once a receive step saw the peer close the connection.
  bool peer_closed() const;
  // Why the script ended early; empty if it did not.
  std::string error() const;

  // A port on 127.0.0.1 that nothing listens on at the moment of the call
  // (bound once, then released): connecting to it is refused.
  static uint16_t unused_port();

 private:
  enum step_kind {
    do_send,
    do_receive,
    do_until,
    do_to_end,
    do_pause,
    do_hold,
    do_close,
    do_reset
  };
  struct step {
    step_kind kind;
    std::string bytes;
    size_t count;
  };

  void run();
  bool run_step(const step& s);
  bool wait_socket(int fd, short events, int timeout_ms);
  bool read_some(size_t limit, std::string* piece);
  void fail(const std::string& why);

  int listener_ = -1;
  int conn_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string port_text_;
  std::vector<step> script_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool done_ = false;
  bool peer_closed_ = false;
  uint16_t peer_port_ = 0;
  std::string received_;
  std::vector<std::string> pieces_;
  std::string error_;
};

#endif  // TESTS_UNIT_LOOPBACK_SERVER_H
