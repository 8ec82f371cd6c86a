#include "platform/net.h"

// winsock2.h must come before windows.h, which would otherwise bring in the
// declarations of version 1.1.
#include <winsock2.h>
#include <windows.h>

// The version asked for: major 2 in the low byte, minor 2 in the high byte.
// Version 2 brings getaddrinfo, and with it IPv6.
static const WORD net_version = MAKEWORD(2, 2);

net_startup_result net_startup() {
  WSADATA data;  // not looked at: any 2.2 implementation serves
  switch (WSAStartup(net_version, &data)) {
    case WSASYSNOTREADY:
      return net_not_ready;
    case WSAVERNOTSUPPORTED:
      return net_version_unsupported;
    case WSAEINVAL:
      return net_version_rejected;
    default:
      // Other results (0, or one with no meaning at start-up) count as
      // started, and so are paired with a WSACleanup like a success.
      return net_started;
  }
}

void net_cleanup() { WSACleanup(); }
