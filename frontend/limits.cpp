#include "frontend/limits.h"

#include <stdint.h>
#include <stdlib.h>

#include "socket/deadline.h"

// The value of the test setting `name` when it is a number below `limit`
// (above 0 unless `zero_allowed`), else `limit`.
static uint64_t shorter_for_tests(const char* name, uint64_t limit,
                                  bool zero_allowed) {
  const char* text = getenv(name);
  if (text == nullptr) {
    return limit;
  }
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value >= limit ||
      (value == 0 && !zero_allowed)) {
    return limit;
  }
  return value;
}

// Each wait for the network lasts connection_wait_seconds, and all the
// network work of a run ends within five minutes plus a second for each
// megabyte of message text, so however slowly a server reads, a message
// goes out at 1 MB/s or is given up. VINTREL_TEST_WAIT_MS and
// VINTREL_TEST_DEADLINE_MS can only make them shorter, so that the tests of
// silent, stalled and endless servers run in seconds; one test keeps the
// real wait.
network_limits limits_for(uint64_t text_length) {
  network_limits limits;
  limits.wait_ms = static_cast<int>(shorter_for_tests(
      "VINTREL_TEST_WAIT_MS", static_cast<uint64_t>(limits.wait_ms), false));
  limits.deadline_ms = shorter_for_tests("VINTREL_TEST_DEADLINE_MS",
                                         300000 + text_length / 1000, true);
  return limits;
}
