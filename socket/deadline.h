#ifndef SOCKET_DEADLINE_H
#define SOCKET_DEADLINE_H

#include <stdint.h>

// One deadline for all the network work of a run: connect, dialogue and
// text. Each wait of the socket layer is cut to what is left of it, so a
// server that answers slowly but without end cannot hold the run.

// Sets the deadline `milliseconds` from now. Before any call there is no
// deadline, only the limit of each wait.
void set_network_deadline(uint64_t milliseconds);

// The longest wait allowed now, in milliseconds: `wait_ms`, cut to what is
// left before the deadline; 0 once it has passed.
int wait_within_deadline(int wait_ms);

// True once the deadline has passed.
bool network_deadline_passed();

#endif  // SOCKET_DEADLINE_H
