#include "platform/net.h"

// Windows Sockets 2: winsock2.h must come before windows.h, which would
// otherwise bring in the declarations of version 1.1.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>
#include <windows.h>

int net_last_error() { return WSAGetLastError(); }

net_error_kind net_error_kind_of(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      return net_would_block;
    case WSAEINPROGRESS:
      return net_in_progress;
    case WSAECONNREFUSED:
      return net_refused;
    case WSAENOTCONN:
      return net_not_connected;
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
      return net_dropped;
    default:
      return net_other_error;
  }
}

int net_lookup_error() { return WSAGetLastError(); }

bool net_lookup_gave_up(int error) {
  return error == WSANO_DATA || error == WSANO_RECOVERY;
}

int net_close_socket(net_socket sock) {
  return closesocket(sock) == SOCKET_ERROR ? 1 : 0;
}

// Winsock 1.1 names no constant for it: 2 stops both directions (SD_BOTH).
void net_shutdown(net_socket sock) { shutdown(sock, 2); }

int net_set_nonblocking(net_socket sock) {
  u_long on = 1;
  return ioctlsocket(sock, FIONBIO, &on) == SOCKET_ERROR ? 1 : 0;
}

// A 4-byte 0 for SO_DONTLINGER, as the socket layer has always asked. What
// the program relies on: closing delivers what was sent, then a FIN.
int net_set_dont_linger(net_socket sock) {
  int value = 0;
  return setsockopt(sock, SOL_SOCKET, SO_DONTLINGER,
                    reinterpret_cast<const char*>(&value),
                    sizeof value) == SOCKET_ERROR
             ? 1
             : 0;
}

// An acknowledgement frequency of 1 acknowledges every segment at once for
// the rest of the connection. Windows before 8 and Wine refuse the request;
// the connection then keeps the system's delayed acknowledgements.
void net_ask_quick_ack(net_socket sock) {
  int frequency = 1;
  DWORD returned = 0;
  WSAIoctl(sock, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency,
           nullptr, 0, &returned, nullptr, nullptr);
}

int net_gethostname(char* out, uint32_t size) {
  return gethostname(out, static_cast<int>(size)) == SOCKET_ERROR ? 1 : 0;
}

// The module handle of the program itself, as the socket layer has always
// told its users apart on Windows.
net_task net_current_task() {
  return reinterpret_cast<net_task>(GetModuleHandleA(nullptr));
}

int net_start_connect(net_socket sock, const net_address& address) {
  if (connect(sock, reinterpret_cast<const sockaddr*>(&address.storage),
              address.length) == 0) {
    return 0;
  }
  return WSAGetLastError();
}

// A connect that failed shows in select's error set here, not as writable;
// either way SO_ERROR holds its reason.
int net_connect_error(net_socket sock) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                 &length) == SOCKET_ERROR) {
    return WSAGetLastError();
  }
  return error;
}

// A reset during the handshake gives WSAECONNREFUSED; one after it,
// WSAECONNRESET.
bool net_reset_after_connect(int error) { return error == WSAECONNRESET; }

int net_local_address(net_socket sock, net_address* out) {
  int length = sizeof out->storage;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&out->storage), &length) ==
      SOCKET_ERROR) {
    return 1;
  }
  out->family = out->storage.ss_family;
  out->length = length;
  return 0;
}
