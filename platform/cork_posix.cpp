/*
 * Switches the Linux TCP_CORK option and returns setsockopt's own status, -1 on failure.
 */
#include "platform/cork.h"

int net_set_cork(net_socket sock, int on) {
  return setsockopt(sock, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}
