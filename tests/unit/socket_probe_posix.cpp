/*
 * Puts its own send() and select() in front of the C library's and asks the kernel about the
 * process's descriptors. Calls to send() are compared with one watched descriptor, recorded on a
 * match and passed on through sendto(); calls to select() sleep if a delay is set and then go to
 * the real function. The watch and the delay are process-wide, so one test's setting reaches every
 * thread.
 */
#include "tests/unit/socket_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "socket/connection.h"

// -1 means that nothing is watched, since no open descriptor is negative.
static std::atomic<int> watched_fd{-1};
static std::mutex sends_mutex;
static std::vector<size_t> sends;

// Link-time seam: this definition of send() is found before the C
// library's, so the socket layer's calls come here. sendto() with no
// address is the same call.
extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
  if (fd == watched_fd.load()) {
    std::lock_guard<std::mutex> lock(sends_mutex);
    // Recorded before the call, so this is the length offered, not the length accepted; the rest
    // of a partial send shows up as a further entry.
    sends.push_back(length);
  }
  return sendto(fd, data, length, flags, nullptr, 0);
}

static std::atomic<int> select_delay_ms{0};

typedef int (*select_call)(int, fd_set*, fd_set*, fd_set*, timeval*);

extern "C" int select(int width, fd_set* read_set, fd_set* write_set,
                      fd_set* error_set, timeval* limit) {
  int delay = select_delay_ms.load();
  if (delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  // RTLD_NEXT looks past this definition; calling select() by name here would recurse without end.
  // The static keeps the lookup to the first call.
  static auto real = reinterpret_cast<select_call>(dlsym(RTLD_NEXT, "select"));
  return real(width, read_set, write_set, error_set, limit);
}

select_delay::select_delay(int milliseconds) { select_delay_ms = milliseconds; }

select_delay::~select_delay() { select_delay_ms = 0; }

void watch_sends(int fd) {
  std::lock_guard<std::mutex> lock(sends_mutex);
  sends.clear();
  watched_fd = fd;
}

// The records stay, so watched_sends() can still be read afterwards.
void stop_watching_sends() { watched_fd = -1; }

std::vector<size_t> watched_sends() {
  std::lock_guard<std::mutex> lock(sends_mutex);
  return sends;
}

int open_descriptor_count() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (readdir(dir) != nullptr) {
    ++count;
  }
  closedir(dir);
  // With just descriptors 0, 1 and 2 open the result is 6, so compare two counts rather than read
  // one as a total.
  return count;  // the same "." ".." and DIR descriptor every time
}

int client_socket_of(const loopback_server& server) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    // The dot test matters because atoi() turns "." into 0, a valid descriptor. getpeername()
    // fails for files and unconnected sockets. The server's own accepted socket does not match, as
    // its peer port is the client's.
    if (entry->d_name[0] != '.' &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == server.port()) {
      found = fd;
    }
  }
  closedir(dir);
  return found;
}

int bytes_waiting(int fd) {
  // Stays -1 if ioctl() fails, which sets that apart from 0 bytes waiting.
  int count = -1;
  ioctl(fd, FIONREAD, &count);
  return count;
}

network_limits limits_of(int milliseconds) {
  network_limits limits;
  limits.wait_ms = milliseconds;
  return limits;
}
