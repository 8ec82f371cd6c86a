/*
 * Keeps the registered connections in a linked chain that ends in an empty node, adding and
 * removing by copying node contents, and turns the results of starting the network into status
 * codes.
 */
#include "socket/registry.h"

#include <new>

#include "socket/status.h"

namespace connection_registry {

chain registered = {{nullptr, nullptr}};

chain::~chain() { delete first.conn; }

int add(connection* conn) {
  // Saves the old first node, empty or not, before it is overwritten: adding B to A gives B, A,
  // empty.
  node* moved = new (std::nothrow) node(registered.first);
  if (moved == nullptr) {
    return GS_INIT_FAILED;
  }
  registered.first.conn = conn;
  registered.first.next = moved;
  return 0;
}

int count_for_task() {
  int count = 0;
  for (const node* n = &registered.first; n->conn != nullptr; n = n->next) {
    if (n->conn->get_task() == current_task) {
      ++count;
    }
  }
  return count;
}

void remove(connection* conn) {
  node* n = &registered.first;
  while (n->conn != nullptr && n->conn != conn) {
    n = n->next;
  }
  if (n->conn == nullptr) {
    return;
  }
  delete n->conn;
  // Cannot be null, since a node that holds a connection is never the last. Its contents must be
  // copied before it is freed.
  node* following = n->next;
  *n = *following;
  delete following;
}

}  // namespace connection_registry

int network_startup() {
  switch (net_startup()) {
    case net_not_ready:
      return GS_NETWORK_NOT_READY;
    case net_version_unsupported:
      return GS_VERSION_UNSUPPORTED;
    case net_version_rejected:
      return GS_VERSION_REJECTED;
    default:
      return 0;
  }
}

void network_shutdown() { net_cleanup(); }
