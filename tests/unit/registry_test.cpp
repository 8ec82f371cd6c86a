/*
 * Adds three connections to the process-wide registry and takes them out in an order that covers a
 * middle node, the newest node and the last one left. The whole chain is compared after the adds
 * and after each removal. The registry must be empty at the start, and the test leaves it empty
 * again.
 */
#include "socket/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "socket/gensock.h"
#include "tests/unit/registry_probe.h"

static std::vector<connection*> registered() {
  return registered_connections();
}

// Unconnected connections: the chain is what is checked here, not sockets.
TEST(ConnectionRegistry, KeepsNewestFirstAndRemovesByIdentity) {
  bind_gensock_entries();
  ASSERT_TRUE(registered().empty());
  connection* a = new connection;
  connection* b = new connection;
  connection* c = new connection;
  ASSERT_EQ(0, connection_registry::add(a));
  ASSERT_EQ(0, connection_registry::add(b));
  ASSERT_EQ(0, connection_registry::add(c));
  EXPECT_EQ((std::vector<connection*>{c, b, a}), registered());
  EXPECT_EQ(0, connection_registry::count_for_task())
      << "counted connections that never connected";

  connection_registry::remove(b);
  EXPECT_EQ((std::vector<connection*>{c, a}), registered())
      << "a middle node removed wrongly";
  connection stranger;
  // This one was never added, so the search finds no match and both nodes must stay.
  connection_registry::remove(&stranger);
  EXPECT_EQ((std::vector<connection*>{c, a}), registered())
      << "an unregistered connection removed something";
  connection_registry::remove(c);
  EXPECT_EQ((std::vector<connection*>{a}), registered())
      << "removing the newest lost the chain";
  connection_registry::remove(a);
  EXPECT_TRUE(registered().empty());
}
