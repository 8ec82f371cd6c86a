/*
 * Runs a scripted TCP peer with poll() and a wake pipe. The constructor opens the pipe and the
 * listening socket, the step methods append to script_, and start() runs run() on a thread that
 * accepts one client and hands each step to run_step(). Received bytes pass through read_some()
 * into received_ and then into the step's entry in pieces_. The mutex guards these results, which
 * the test thread reads while the script runs, and changed_ wakes finish() and wait_received().
 * Each wait on the script thread also polls the pipe, so the destructor can end it.
 */
#include "tests/unit/loopback_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

static sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Asks the kernel for the port, since binding to port 0 leaves the choice to it. Returns 0 on
// failure.
static uint16_t bound_port(int fd) {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

loopback_server::loopback_server(uint16_t port, int receive_buffer_size) {
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    return;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  int on = 1;
  // Lets a fixed port be bound again while connections of an earlier server on it are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (receive_buffer_size > 0) {
    // Set before listen() so that the accepted socket inherits it and the
    // advertised window stays small.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_size,
               sizeof receive_buffer_size);
  }
  sockaddr_in address = loopback_address(port);
  // Once listen() succeeds the kernel completes handshakes by itself, so a client can connect even
  // before start(). listener_ is set only after both calls succeed, which keeps ok() false on
  // every early return.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  port_ = bound_port(fd);
  port_text_ = std::to_string(port_);
}

loopback_server::~loopback_server() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) {
    // The byte stays unread, so every later poll sees the stop at once.
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
  }
  // Join before closing: the thread may still be polling these descriptors, and a closed number
  // could be reused by another open.
  if (thread_.joinable()) {
    thread_.join();
  }
  for (int fd : {listener_, conn_, wake_[0], wake_[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

loopback_server& loopback_server::send(const std::string& bytes) {
  script_.push_back({do_send, bytes, 0});
  return *this;
}

loopback_server& loopback_server::receive(size_t count) {
  script_.push_back({do_receive, "", count});
  return *this;
}

loopback_server& loopback_server::receive_until(const std::string& end) {
  script_.push_back({do_until, end, 0});
  return *this;
}

loopback_server& loopback_server::receive_line() {
  return receive_until("\r\n");
}

loopback_server& loopback_server::receive_to_end() {
  script_.push_back({do_to_end, "", 0});
  return *this;
}

loopback_server& loopback_server::pause(int milliseconds) {
  script_.push_back({do_pause, "", static_cast<size_t>(milliseconds)});
  return *this;
}

loopback_server& loopback_server::hold() {
  script_.push_back({do_hold, "", 0});
  return *this;
}

loopback_server& loopback_server::close() {
  script_.push_back({do_close, "", 0});
  return *this;
}

loopback_server& loopback_server::reset() {
  script_.push_back({do_reset, "", 0});
  return *this;
}

// run() walks script_ without the lock, so no step may be added from here on. A second call would
// assign over a joinable std::thread, which terminates the process.
void loopback_server::start() {
  thread_ = std::thread(&loopback_server::run, this);
}

// True means only that the script ended, perhaps early, so error() still needs a look. The
// predicate also covers a script that ended before this call.
bool loopback_server::finish(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return done_; });
}

// Counts bytes over all receive steps together. read_some() adds to received_ before the step adds
// to its piece, so read pieces() after finish() instead.
bool loopback_server::wait_received(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this, count] { return received_.size() >= count; });
}

uint16_t loopback_server::peer_port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_port_;
}

std::string loopback_server::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> loopback_server::pieces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pieces_;
}

bool loopback_server::peer_closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_closed_;
}

std::string loopback_server::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

uint16_t loopback_server::unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  sockaddr_in address = loopback_address(0);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    port = bound_port(fd);
  }
  ::close(fd);
  return port;
}

void loopback_server::run() {
  if (listener_ >= 0 && wait_socket(listener_, POLLIN, -1)) {
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    // Non-blocking, so that a send or recv that finds the socket not ready after all returns
    // EAGAIN instead of blocking where the wake pipe can't reach it.
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      fail(std::string("accept: ") + strerror(errno));
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        conn_ = fd;
        peer_port_ = ntohs(peer.sin_port);
      }
      for (const step& s : script_) {
        if (!run_step(s)) {
          break;
        }
      }
    }
  }
  // Reached on every path, even when nothing was accepted. The connection is closed before done_
  // is set, so a test that returns from finish() finds it closed already.
  std::lock_guard<std::mutex> lock(mutex_);
  if (conn_ >= 0) {
    ::close(conn_);
    conn_ = -1;
  }
  done_ = true;
  changed_.notify_all();
}

// Returns false when the script must end: the peer is gone, the
// connection was closed on purpose, or the server is stopping.
bool loopback_server::run_step(const step& s) {
  std::string* piece = nullptr;
  if (s.kind == do_receive || s.kind == do_until || s.kind == do_to_end) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry is made before reading, so a step cut short still leaves one, perhaps empty. The
    // pointer stays valid because pieces_ grows only here, at the start of a step.
    pieces_.emplace_back();
    piece = &pieces_.back();
  }
  switch (s.kind) {
    case do_send: {
      size_t sent = 0;
      while (sent < s.bytes.size()) {
        if (!wait_socket(conn_, POLLOUT, -1)) {
          return false;
        }
        // The socket may take only part of the bytes, so `sent` carries the offset into the next
        // round. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
        // SIGPIPE that would kill the test process.
        ssize_t n = ::send(conn_, s.bytes.data() + sent, s.bytes.size() - sent,
                           MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          fail(std::string("send: ") + strerror(errno));
          return false;
        }
        sent += n > 0 ? static_cast<size_t>(n) : 0;
      }
      return true;
    }
    case do_receive: {
      size_t got = 0;
      while (got < s.count) {
        std::string more;
        // Asks only for what is missing, leaving later bytes to the next step: for 70000, a first
        // read of 65536 leaves 4464 to ask for.
        if (!read_some(s.count - got, &more)) {
          return false;
        }
        got += more.size();
        std::lock_guard<std::mutex> lock(mutex_);
        piece->append(more);
      }
      return true;
    }
    case do_until: {
      // Starts empty in each step, so bytes of an earlier step can't complete the end. An empty
      // end reads nothing.
      std::string seen;
      while (seen.size() < s.bytes.size() ||
             seen.compare(seen.size() - s.bytes.size(), s.bytes.size(),
                          s.bytes) != 0) {
        // One byte at a time: bytes after the end belong to the next step.
        std::string more;
        if (!read_some(1, &more)) {
          return false;
        }
        seen += more;
        std::lock_guard<std::mutex> lock(mutex_);
        piece->append(more);
      }
      return true;
    }
    // Left only when read_some() returns false, so steps after this one never run.
    case do_to_end:
      for (;;) {
        std::string more;
        if (!read_some(65536, &more)) {
          return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        piece->append(more);
      }
    case do_pause: {
      pollfd wake = {wake_[0], POLLIN, 0};
      // 0 means the time ran out and the script goes on; a wake byte makes it 1 and ends the
      // script.
      return poll(&wake, 1, static_cast<int>(s.count)) == 0;
    }
    case do_hold: {
      pollfd wake = {wake_[0], POLLIN, 0};
      poll(&wake, 1, -1);
      return false;
    }
    case do_close:
    case do_reset: {
      if (s.kind == do_reset) {
        // Linger on with a time of 0 makes close() drop unsent data and send RST in place of FIN.
        linger abort = {1, 0};
        setsockopt(conn_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ::close(conn_);
      // Keeps run() and the destructor from closing the same number again.
      conn_ = -1;
      return false;
    }
  }
  return false;
}

// Waits until `fd` is ready for `events`; false when the server is told to
// stop or `timeout_ms` (-1: none) passes first.
bool loopback_server::wait_socket(int fd, short events, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A stop wins even when the socket is ready too. Any event on `fd` counts, errors and hang-ups
    // included, so that the following call reports them.
    return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
  }
}

// Reads up to `limit` bytes into `*piece` and records them. False when the
// peer closed (peer_closed() is then set), on an error, or on stop.
bool loopback_server::read_some(size_t limit, std::string* piece) {
  char buffer[65536];
  // `limit` must be above 0: recv() with length 0 returns 0, which below would pass for a closed
  // peer.
  if (limit > sizeof buffer) {
    limit = sizeof buffer;
  }
  for (;;) {
    if (!wait_socket(conn_, POLLIN, -1)) {
      return false;
    }
    ssize_t n = recv(conn_, buffer, limit, 0);
    if (n > 0) {
      piece->assign(buffer, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<size_t>(n));
      changed_.notify_all();
      return true;
    }
    if (n == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      peer_closed_ = true;
      changed_.notify_all();
      return false;
    }
    if (errno != EAGAIN && errno != EINTR) {
      fail(std::string("recv: ") + strerror(errno));
      return false;
    }
  }
}

// Takes mutex_ itself, so callers must not hold it. It wakes nobody; run() notifies when the
// script ends.
void loopback_server::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = why;
}
