#include "platform/clock.h"

#include <windows.h>

#include "platform/zone.h"

void read_local_clock(clock_reading* out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  out->year = now.wYear;
  out->month = now.wMonth;
  out->day = now.wDay;
  out->weekday = now.wDayOfWeek;
  out->hour = now.wHour;
  out->minute = now.wMinute;
  out->second = now.wSecond;
  // A failed query (TIME_ZONE_ID_INVALID) may leave the record as it was;
  // zeroed, it holds nothing that could pass for a zone.
  TIME_ZONE_INFORMATION zone = {};
  DWORD result = GetTimeZoneInformation(&zone);
  zone_record record = {static_cast<long>(result), zone.Bias,
                        zone.StandardBias, zone.DaylightBias};
  int minutes = 0;
  out->zone_known = zone_offset_from_record(record, &minutes) == 0 ? 1 : 0;
  out->zone_minutes = minutes;
}
