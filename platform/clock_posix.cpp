#include <time.h>

#include "platform/clock.h"

namespace {

constexpr long seconds_per_day = 24L * 60 * 60;

void fill_fields(const struct tm& fields, clock_reading* out) {
  out->year = fields.tm_year + 1900;
  out->month = fields.tm_mon + 1;
  out->day = fields.tm_mday;
  out->weekday = fields.tm_wday;
  out->hour = fields.tm_hour;
  out->minute = fields.tm_min;
  out->second = fields.tm_sec;
}

// The offset rounded to the nearest minute, halves away from zero.
long whole_minutes(long seconds) {
  return seconds >= 0 ? (seconds + 30) / 60 : -((-seconds + 30) / 60);
}

}  // namespace

void read_local_clock(clock_reading* out) {
  // Not time(): Linux answers it from a clock that is updated once a tick
  // and can still show the second before, while every other clock of the
  // machine shows the new one.
  struct timespec precise;
  time_t now = clock_gettime(CLOCK_REALTIME, &precise) == 0 ? precise.tv_sec
                                                            : time(nullptr);
  // localtime_r need not look at TZ again; tzset makes it follow TZ as it
  // is now.
  tzset();
  struct tm fields;
  // tm_gmtoff is the offset in force at this instant, daylight saving
  // included. A zone line holds whole minutes and less than a day (RFC
  // 5322, section 3.3): the time shown is UTC moved by the rounded offset,
  // so that time and zone still name the same instant.
  if (localtime_r(&now, &fields) != nullptr &&
      fields.tm_gmtoff > -seconds_per_day &&
      fields.tm_gmtoff < seconds_per_day) {
    long minutes = whole_minutes(fields.tm_gmtoff);
    time_t shown = now + minutes * 60;
    struct tm local = {};
    if (minutes > -24 * 60 && minutes < 24 * 60 &&
        gmtime_r(&shown, &local) != nullptr) {
      fill_fields(local, out);
      out->zone_known = 1;
      out->zone_minutes = static_cast<int>(minutes);
      return;
    }
  }
  // No zone that can be written: UTC, which the Date line marks "-0000".
  struct tm utc = {};
  gmtime_r(&now, &utc);
  fill_fields(utc, out);
  out->zone_known = 0;
  out->zone_minutes = 0;
}

uint64_t monotonic_milliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 +
         static_cast<uint64_t>(now.tv_nsec) / 1000000;
}
