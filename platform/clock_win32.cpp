#include <windows.h>

#include "platform/clock.h"
#include "platform/zone.h"

static void fill_fields(const SYSTEMTIME& time, clock_reading* out) {
  out->year = time.wYear;
  out->month = time.wMonth;
  out->day = time.wDay;
  out->weekday = time.wDayOfWeek;
  out->hour = time.wHour;
  out->minute = time.wMinute;
  out->second = time.wSecond;
}

void read_local_clock(clock_reading* out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // A failed query (TIME_ZONE_ID_INVALID) may leave the record as it was;
  // zeroed, it holds nothing that could pass for a zone.
  TIME_ZONE_INFORMATION zone = {};
  DWORD result = GetTimeZoneInformation(&zone);
  zone_record record = {static_cast<long>(result), zone.Bias, zone.StandardBias,
                        zone.DaylightBias};
  int minutes = 0;
  if (zone_offset_from_record(record, &minutes) == 0) {
    fill_fields(now, out);
    out->zone_known = 1;
    out->zone_minutes = minutes;
    return;
  }
  // No zone that can be written: UTC, which the Date line marks "-0000",
  // rather than a local time that no zone line describes.
  GetSystemTime(&now);
  fill_fields(now, out);
  out->zone_known = 0;
  out->zone_minutes = 0;
}

uint64_t monotonic_milliseconds() { return GetTickCount64(); }
