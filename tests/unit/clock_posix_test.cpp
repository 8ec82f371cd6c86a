#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/clock.h"

namespace {

time_t realtime_seconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Sets TZ for one test and puts the old value back afterwards.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) {
      old_tz_ = old;
    }
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Reads the clock within one second and checks its fields against UTC
  // moved by the expected offset.
  // A zone that cannot be written (`known` false) gives UTC.
  void expect_zone(const char* tz, int minutes, bool known = true) {
    setenv("TZ", tz, 1);
    clock_reading now;
    time_t before, after;
    // The clock the program reads: time() answers from a coarser clock
    // that can lag it by a tick across a second's boundary.
    do {
      before = realtime_seconds();
      read_local_clock(&now);
      after = realtime_seconds();
    } while (before != after);
    ASSERT_EQ(known ? 1 : 0, now.zone_known) << tz;
    EXPECT_EQ(minutes, now.zone_minutes) << tz;
    time_t shifted = before + minutes * 60;
    struct tm expected;
    gmtime_r(&shifted, &expected);
    EXPECT_EQ(expected.tm_year + 1900, now.year) << tz;
    EXPECT_EQ(expected.tm_mon + 1, now.month) << tz;
    EXPECT_EQ(expected.tm_mday, now.day) << tz;
    EXPECT_EQ(expected.tm_wday, now.weekday) << tz;
    EXPECT_EQ(expected.tm_hour, now.hour) << tz;
    EXPECT_EQ(expected.tm_min, now.minute) << tz;
    EXPECT_EQ(expected.tm_sec, now.second) << tz;
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// POSIX TZ strings count hours west of UTC, so "ABC+3:30" is -0330.
TEST_F(ClockTest, FollowsTz) {
  expect_zone("UTC0", 0);
  expect_zone("IST-5:30", 330);
  expect_zone("NST+3:30", -210);
  expect_zone("XYZ+5", -300);
}

// A zone line holds whole minutes within a day: seconds round to the
// nearest minute (the time shown moves with them), and a zone of a day or
// more gives UTC marked unknown instead of a local time about a day off.
TEST_F(ClockTest, RoundsSecondsAndRefusesZonesOfADay) {
  expect_zone("ABC-1:00:29", 60);
  expect_zone("ABC-1:00:30", 61);
  expect_zone("ABC+1:00:31", -61);
  expect_zone("XXX-24:59:59", 0, false);
  expect_zone("XXX+24", 0, false);
}

}  // namespace
