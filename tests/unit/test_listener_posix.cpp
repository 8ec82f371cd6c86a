/*
 * Sets up a socket that listens but never accepts, so that connections stay in the kernel's queue.
 * The constructor makes it and learns its port; after that fill() occupies the queue, or
 * has_connection() watches it. A failed setup leaves fd_ at -1, which ok() reports.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/unit/test_listener.h"

// The socket address of `address` at `port`; false for no numeric address.
static bool make_address(const char* address, uint16_t port,
                         sockaddr_storage* out, socklen_t* out_length) {
  memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *out_length = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *out_length = sizeof *v6;
    return true;
  }
  return false;
}

// Backlog 0: Linux counts a queue as full once it holds more connections
// than the backlog, so one connection fills it.
test_listener::test_listener(const char* address, uint16_t port) {
  sockaddr_storage storage;
  socklen_t length = 0;
  if (!make_address(address, port, &storage, &length)) {
    return;
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  // getsockname comes after bind because only then is a port of 0 replaced by the one the kernel
  // chose. It overwrites storage, from which port_ is read below.
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(fd, 0) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(storage.ss_family == AF_INET
                    ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

test_listener::~test_listener() {
  for (int fd : fillers_) {
    ::close(fd);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool test_listener::fill() {
  sockaddr_storage storage;
  socklen_t length = sizeof storage;
  if (!ok() ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return false;
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  // Stored before connect is tried, so that the destructor closes the socket after a failure too.
  fillers_.push_back(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    return false;
  }
  return true;
}

// On a listening socket POLLIN means that a connection waits to be accepted. A timeout (0) and an
// error (-1) both give false, as does an fd_ of -1, which poll ignores until the time is up.
bool test_listener::has_connection(int timeout_ms) const {
  pollfd p = {fd_, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

bool test_listener::ipv6_loopback_works() {
  test_listener probe("::1", 0);
  return probe.ok();
}
