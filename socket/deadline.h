#ifndef SOCKET_DEADLINE_H
#define SOCKET_DEADLINE_H

#include <stdint.h>

// The longest wait for the network, in seconds.
constexpr int connection_wait_seconds = 30;

// A deadline of "none".
constexpr uint64_t no_deadline = UINT64_MAX;

// How long the network may keep a connection waiting; handed to it when it
// is opened.
struct network_limits {
  // Each read or send wait, and connecting as a whole over all the
  // addresses of the server, in milliseconds.
  int wait_ms = connection_wait_seconds * 1000;
  // All the work of the connection, from its connect to its close, in
  // milliseconds, so that a server that answers slowly but without end
  // cannot hold the run; no_deadline leaves only the limit of each wait.
  uint64_t deadline_ms = no_deadline;
};

// A point on the monotonic clock after which a connection gives up.
class network_deadline {
 public:
  // `milliseconds` from now; no_deadline gives a deadline that never
  // passes.
  explicit network_deadline(uint64_t milliseconds);

  // The longest wait allowed now, in milliseconds: `wait_ms`, cut to what
  // is left before the deadline; 0 once it has passed.
  int cut(int wait_ms) const;

  // True once the deadline has passed.
  bool passed() const;

 private:
  uint64_t at_ms_;  // on the monotonic clock; no_deadline for none
};

#endif  // SOCKET_DEADLINE_H
