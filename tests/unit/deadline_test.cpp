/*
 * Checks that a deadline shortens a wait to the time it has left, down to 0 once passed, and
 * leaves the wait whole when there is no deadline or a far one.
 */
#include "socket/deadline.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkDeadline, CutsEachWaitToWhatIsLeft) {
  network_deadline none(no_deadline);
  EXPECT_EQ(30000, none.cut(30000)) << "a wait cut with no deadline";
  EXPECT_FALSE(none.passed()) << "no deadline passed";
  EXPECT_EQ(30000, network_deadline(60 * 60 * 1000).cut(30000))
      << "a far deadline cut a wait";
  network_deadline near(5000);
  int left = near.cut(30000);
  // The clock runs on between the calls, so any rest within a second of 5000 passes.
  EXPECT_GT(left, 4000) << "the wait not cut to the deadline";
  EXPECT_LE(left, 5000) << "the wait not cut to the deadline";
  EXPECT_FALSE(near.passed());
  network_deadline now(0);
  EXPECT_EQ(0, now.cut(30000)) << "a passed deadline still waits";
  EXPECT_TRUE(now.passed());
  EXPECT_FALSE(network_deadline(no_deadline - 1).passed())
      << "a deadline past the clock's end wrapped around";
}

}  // namespace
