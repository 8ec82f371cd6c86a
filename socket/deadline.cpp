#include "socket/deadline.h"

#include "platform/clock.h"

// The deadline on the monotonic clock; 0 while none is set.
static uint64_t deadline_ms = 0;

void set_network_deadline(uint64_t milliseconds) {
  deadline_ms = monotonic_milliseconds() + milliseconds;
}

int wait_within_deadline(int wait_ms) {
  if (deadline_ms == 0) {
    return wait_ms;
  }
  uint64_t now = monotonic_milliseconds();
  if (now >= deadline_ms) {
    return 0;
  }
  uint64_t left = deadline_ms - now;
  return left < static_cast<uint64_t>(wait_ms) ? static_cast<int>(left)
                                               : wait_ms;
}

bool network_deadline_passed() {
  return deadline_ms != 0 && monotonic_milliseconds() >= deadline_ms;
}
