#ifndef TESTS_UNIT_REGISTRY_PROBE_H
#define TESTS_UNIT_REGISTRY_PROBE_H

#include <vector>

#include "socket/connection.h"

// The connections the registry holds, newest first, read from its chain.
std::vector<connection*> registered_connections();

// How often the network was started and shut down in this process. The
// unit tests of the POSIX build link their own net_startup and net_cleanup
// (platform/net.h), which count; BSD sockets need neither, so nothing else
// shows when they would run.
int network_startups();
int network_shutdowns();

#endif  // TESTS_UNIT_REGISTRY_PROBE_H
