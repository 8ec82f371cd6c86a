#include "platform/cork.h"

// Windows Sockets 1.1 has no such option: every block goes out as sent.
int net_set_cork(net_socket, int) {
  return -1;
}
