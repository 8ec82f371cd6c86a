#ifndef SOCKET_REGISTRY_H
#define SOCKET_REGISTRY_H

#include "socket/connection.h"

// The program's one list of registered connections, newest first. It owns
// them: remove destroys. At program exit the newest connection still
// registered is destroyed, without closing its socket; the others are left
// to the end of the process.
namespace connection_registry {

// A link of the chain. The chain always ends at a node that holds no
// connection, and every walk stops there.
struct node {
  connection* conn;
  node* next;
};

// The chain, in static storage. Its first node is never freed: removing
// the newest connection moves the next node's contents into it. The
// destructor is the at-exit routine. Only the operations below change it.
struct chain {
  node first;
  ~chain();
};
extern chain registered;

// Registers `conn`, taking ownership, as the newest. Returns 0, or
// GS_INIT_FAILED when no node could be allocated (nothing changed then).
int add(connection* conn);

// The number of registered connections whose task is current_task.
int count_for_task();

// Unregisters and destroys `conn`, found by identity; does nothing if it is
// not registered.
void remove(connection* conn);

}  // namespace connection_registry

// Starts the network. Returns 0, GS_VERSION_UNSUPPORTED, GS_VERSION_REJECTED
// or GS_NETWORK_NOT_READY; each 0 calls for one network_shutdown.
int network_startup();

// Shuts the network down after a successful network_startup.
void network_shutdown();

#endif  // SOCKET_REGISTRY_H
