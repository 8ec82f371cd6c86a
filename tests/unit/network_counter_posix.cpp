#include "platform/net.h"
#include "tests/unit/registry_probe.h"

// These take the place of platform/net_startup_posix.cpp in the unit tests.

static int startups = 0;
static int shutdowns = 0;

net_startup_result net_startup() {
  ++startups;
  return net_started;
}

void net_cleanup() { ++shutdowns; }

int network_startups() { return startups; }

int network_shutdowns() { return shutdowns; }
