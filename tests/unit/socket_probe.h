#ifndef TESTS_UNIT_SOCKET_PROBE_H
#define TESTS_UNIT_SOCKET_PROBE_H

#include <stddef.h>

#include <vector>

#include "socket/deadline.h"
#include "tests/unit/loopback_server.h"

// Ways for the socket layer's tests to see what it does to its sockets from
// outside, without hooks in the code under test.

// The number of open file descriptors of this process.
int open_descriptor_count();

// The descriptor of this process's socket connected to `server`, or -1.
int client_socket_of(const loopback_server& server);

// The number of received bytes waiting in the kernel for `fd` (FIONREAD).
int bytes_waiting(int fd);

// Starts recording the length offered to each send() call on `fd`,
// forgetting earlier records. The unit test binary defines send() itself,
// which takes the place of the C library's for the code under test.
void watch_sends(int fd);

// Stops recording.
void stop_watching_sends();

// The lengths offered to send() on the watched socket, in call order.
std::vector<size_t> watched_sends();

// While it lives, every select() call of this process sleeps `milliseconds`
// before it starts: a peer's quick answer then always comes before the wait
// for it. The unit test binary defines select() itself, which takes the
// place of the C library's for the code under test.
class select_delay {
 public:
  explicit select_delay(int milliseconds);
  ~select_delay();
  select_delay(const select_delay&) = delete;
  select_delay& operator=(const select_delay&) = delete;
};

// The limits of a connection whose every wait is `milliseconds` long.
network_limits limits_of(int milliseconds);

#endif  // TESTS_UNIT_SOCKET_PROBE_H
