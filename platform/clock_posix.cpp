#include <time.h>

#include "platform/clock.h"

namespace {

void fill_fields(const struct tm& fields, clock_reading* out) {
  out->year = fields.tm_year + 1900;
  out->month = fields.tm_mon + 1;
  out->day = fields.tm_mday;
  out->weekday = fields.tm_wday;
  out->hour = fields.tm_hour;
  out->minute = fields.tm_min;
  out->second = fields.tm_sec;
}

}  // namespace

void read_local_clock(clock_reading* out) {
  time_t now = time(nullptr);
  // localtime_r need not look at TZ again; tzset makes it follow TZ as it
  // is now.
  tzset();
  struct tm fields;
  if (localtime_r(&now, &fields) != nullptr) {
    fill_fields(fields, out);
    // tm_gmtoff is the offset in force at this instant, daylight saving
    // included.
    out->zone_known = 1;
    out->zone_minutes = static_cast<int>(fields.tm_gmtoff / 60);
    return;
  }
  struct tm utc = {};
  gmtime_r(&now, &utc);
  fill_fields(utc, out);
  out->zone_known = 0;
  out->zone_minutes = 0;
}
