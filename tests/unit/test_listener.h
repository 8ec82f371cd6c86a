#ifndef TESTS_UNIT_TEST_LISTENER_H
#define TESTS_UNIT_TEST_LISTENER_H

#include <stdint.h>

#include <string>
#include <vector>

// A listening TCP socket on a loopback address, IPv4 or IPv6, that never
// accepts: a connect to it completes in the kernel's accept queue, where
// the test can see it. With fill(), the queue is full and Linux drops every
// further SYN, so that a connect to it is never answered: a server behind a
// firewall that drops packets, on loopback.
class test_listener {
 public:
  // Listens on the numeric `address` ("127.0.0.2", "::1") at `port`, or at
  // a free port when 0. ok() tells whether it listens.
  test_listener(const char* address, uint16_t port);
  ~test_listener();
  test_listener(const test_listener&) = delete;
  test_listener& operator=(const test_listener&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  // Fills the accept queue with a connection of its own. True when the
  // queue is full.
  bool fill();

  // For a listener that was not filled: true when a connection waits in
  // its accept queue, or arrives there within `timeout_ms`.
  bool has_connection(int timeout_ms) const;

  // True when the machine can listen on ::1.
  static bool ipv6_loopback_works();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;  // the client sockets of fill()
};

#endif  // TESTS_UNIT_TEST_LISTENER_H
