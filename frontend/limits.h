#ifndef FRONTEND_LIMITS_H
#define FRONTEND_LIMITS_H

#include <stdint.h>

#include "socket/deadline.h"

// The network limits of a session that sends a text of `text_length`
// bytes: the wait for each answer and the deadline of all its work.
network_limits limits_for(uint64_t text_length);

#endif  // FRONTEND_LIMITS_H
