#include "platform/net.h"

// BSD sockets need no start-up or shutdown.
net_startup_result net_startup() { return net_started; }

void net_cleanup() {}
