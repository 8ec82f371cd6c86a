#include "socket/deadline.h"

#include <gtest/gtest.h>

namespace {

// The deadline is process-wide; this test is the only one that sets it and
// leaves it far away when done.
TEST(NetworkDeadline, CutsEachWaitToWhatIsLeft) {
  EXPECT_EQ(30000, wait_within_deadline(30000))
      << "a wait cut with no deadline";
  set_network_deadline(60 * 60 * 1000);
  EXPECT_EQ(30000, wait_within_deadline(30000)) << "a far deadline cut a wait";
  set_network_deadline(5000);
  int left = wait_within_deadline(30000);
  EXPECT_GT(left, 4000) << "the wait not cut to the deadline";
  EXPECT_LE(left, 5000) << "the wait not cut to the deadline";
  EXPECT_FALSE(network_deadline_passed());
  set_network_deadline(0);
  EXPECT_EQ(0, wait_within_deadline(30000)) << "a passed deadline still waits";
  EXPECT_TRUE(network_deadline_passed());
  set_network_deadline(24 * 60 * 60 * 1000);
}

}  // namespace
