/*
 * Fixes an allowance as a point on the monotonic clock, then shortens each wait to what remains.
 */
#include "socket/deadline.h"

#include "platform/clock.h"

network_deadline::network_deadline(uint64_t milliseconds)
    : at_ms_(no_deadline) {
  uint64_t now = monotonic_milliseconds();
  // Subtracting first keeps the sum from wrapping; an allowance too large leaves no deadline.
  if (milliseconds != no_deadline && milliseconds < no_deadline - now) {
    at_ms_ = now + milliseconds;
  }
}

int network_deadline::cut(int wait_ms) const {
  if (at_ms_ == no_deadline) {
    return wait_ms;
  }
  uint64_t now = monotonic_milliseconds();
  if (now >= at_ms_) {
    return 0;
  }
  uint64_t left = at_ms_ - now;
  // With 500 ms left, a 30000 ms wait becomes 500.
  return left < static_cast<uint64_t>(wait_ms) ? static_cast<int>(left)
                                               : wait_ms;
}

bool network_deadline::passed() const {
  return at_ms_ != no_deadline && monotonic_milliseconds() >= at_ms_;
}
