#ifndef TESTS_UNIT_DEBUG_CAPTURE_H
#define TESTS_UNIT_DEBUG_CAPTURE_H

#include <string>
#include <vector>

// The unit tests link their own debug_write (platform/debug.h) in place of
// the system's channel: every line written goes here, in order.
std::vector<std::string>& debug_lines();

#endif  // TESTS_UNIT_DEBUG_CAPTURE_H
