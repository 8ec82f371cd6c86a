#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include <stdint.h>

// The local date and time of one instant and the offset of its zone.
struct clock_reading {
  int year;     // in full
  int month;    // 1 (January) to 12
  int day;      // 1 to 31
  int weekday;  // 0 (Sunday) to 6
  int hour;
  int minute;
  int second;
  int zone_known;    // 0 when the system gave no zone
  int zone_minutes;  // offset of local time from UTC, positive east
};

// Reads the current local time and its zone. Cannot fail: when the system
// gives no zone, `zone_known` is 0 and the fields hold the best time the
// system has (UTC on POSIX systems).
void read_local_clock(clock_reading* out);

// Milliseconds since an arbitrary start, never going back (not moved by a
// change of the wall clock). For measuring waits. Cannot fail.
uint64_t monotonic_milliseconds();

#endif  // PLATFORM_CLOCK_H
