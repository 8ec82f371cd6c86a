#include "platform/net.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

int net_last_error() { return errno; }

net_error_kind net_error_kind_of(int error) {
  switch (error) {
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
      return net_would_block;
    case EINPROGRESS:
    case EALREADY:
      return net_in_progress;
    case ECONNREFUSED:
      return net_refused;
    case ENOTCONN:
      return net_not_connected;
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE:
      return net_dropped;
    default:
      return net_other_error;
  }
}

// getservbyname reports no reason for a failure: the name is simply not in
// the services database, which is what "no data" means to a Windows
// Sockets lookup.
int net_lookup_error() { return NO_DATA; }

bool net_lookup_gave_up(int error) {
  return error == NO_DATA || error == NO_RECOVERY;
}

int net_close_socket(net_socket sock) { return close(sock); }

void net_shutdown(net_socket sock) { shutdown(sock, SHUT_RDWR); }

int net_set_nonblocking(net_socket sock) {
  int on = 1;
  return ioctl(sock, FIONBIO, &on);
}

// There is no SO_DONTLINGER here. SO_LINGER off stands for it: close()
// returns at once and the kernel still delivers what is queued, in order,
// before its FIN. It is what a new socket has anyway; setting it says so.
int net_set_dont_linger(net_socket sock) {
  linger off = {0, 0};
  return setsockopt(sock, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

void net_ask_quick_ack(net_socket sock) {
#if defined(TCP_QUICKACK)
  int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)sock;
#endif
}

int net_gethostname(char* out, uint32_t size) { return gethostname(out, size); }

// Any fixed value serves; the address of an object of this program is the
// nearest thing to a module handle.
net_task net_current_task() {
  static const char task_marker = 0;
  return reinterpret_cast<net_task>(&task_marker);
}

int net_start_connect(net_socket sock, const net_address& address) {
  if (connect(sock, reinterpret_cast<const sockaddr*>(&address.storage),
              static_cast<socklen_t>(address.length)) == 0) {
    return 0;
  }
  return errno;
}

int net_connect_error(net_socket sock) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

// A reset during the handshake gives ECONNREFUSED; one after it, ECONNRESET,
// or EPIPE once the peer's FIN had come first.
bool net_reset_after_connect(int error) {
  return error == ECONNRESET || error == EPIPE;
}

int net_local_address(net_socket sock, net_address* out) {
  socklen_t length = sizeof out->storage;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&out->storage), &length) !=
      0) {
    return 1;
  }
  out->family = out->storage.ss_family;
  out->length = static_cast<int>(length);
  return 0;
}
