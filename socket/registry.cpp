#include "socket/registry.h"

#include <new>

#include "socket/status.h"

int network_startup_count = 0;
int network_shutdown_count = 0;

namespace {

// A link of the chain. The chain always ends at a node that holds no
// connection, and every walk stops there.
struct node {
  connection* conn;
  node* next;
};

// The first node lives in static storage and is never freed; removing the
// newest connection moves the next node's contents into it. Its destructor
// is the at-exit routine.
struct registry_head {
  node first;
  ~registry_head() { delete first.conn; }
};

registry_head head = {{nullptr, nullptr}};

}  // namespace

namespace connection_registry {

int add(connection* conn) {
  node* moved = new (std::nothrow) node(head.first);
  if (moved == nullptr) {
    return GS_INIT_FAILED;
  }
  head.first.conn = conn;
  head.first.next = moved;
  return 0;
}

int count_for_task() {
  int count = 0;
  for (const node* n = &head.first; n->conn != nullptr; n = n->next) {
    if (n->conn->get_task() == current_task) {
      ++count;
    }
  }
  return count;
}

void remove(connection* conn) {
  node* n = &head.first;
  while (n->conn != nullptr && n->conn != conn) {
    n = n->next;
  }
  if (n->conn == nullptr) {
    return;
  }
  delete n->conn;
  node* following = n->next;
  *n = *following;
  delete following;
}

connection* at(int index) {
  const node* n = &head.first;
  for (int i = 0; i < index && n->conn != nullptr; ++i) {
    n = n->next;
  }
  return n->conn;
}

}  // namespace connection_registry

int network_startup() {
  ++network_startup_count;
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

void network_shutdown() {
  ++network_shutdown_count;
  net_cleanup();
}
