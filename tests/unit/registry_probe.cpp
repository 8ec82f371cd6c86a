/*
 * Copies the registry's chain into a vector, stopping at the end node, whose conn is null.
 */
#include "tests/unit/registry_probe.h"

#include "socket/registry.h"

std::vector<connection*> registered_connections() {
  std::vector<connection*> all;
  for (const connection_registry::node* n =
           &connection_registry::registered.first;
       n->conn != nullptr; n = n->next) {
    all.push_back(n->conn);
  }
  return all;
}
