/*
 * Turns the biases of a zone query into minutes east of UTC, and such minutes into a signed
 * four-digit text.
 */
#include "platform/zone.h"

#include <stdio.h>

namespace {

constexpr long minutes_per_day = 24 * 60;

}  // namespace

const char unknown_zone_text[] = "-0000";

int zone_offset_from_record(const zone_record& record, int* out_minutes) {
  long extra;
  if (record.result == zone_result_standard) {
    extra = record.standard_bias;
  } else if (record.result == zone_result_daylight) {
    extra = record.daylight_bias;
  } else if (record.result == zone_result_unknown) {
    // A zone without daylight saving may still carry a daylight bias; it
    // never applies there.
    extra = 0;
  } else {
    return zone_not_available;
  }
  // Biases count from local time to UTC, hence the minus: -60 with a daylight bias of -60 gives
  // 120.
  long offset = -(record.bias + extra);
  if (offset <= -minutes_per_day || offset >= minutes_per_day) {
    return zone_not_available;
  }
  *out_minutes = static_cast<int>(offset);
  return 0;
}

void format_zone(int minutes, char* out) {
  if (minutes <= -minutes_per_day || minutes >= minutes_per_day) {
    snprintf(out, zone_text_size, "%s", unknown_zone_text);
    return;
  }
  char sign = minutes < 0 ? '-' : '+';
  // Dividing a negative number would put a minus in both fields; -210 becomes 210, then 3 and 30:
  // "-0330".
  int size = minutes < 0 ? -minutes : minutes;
  snprintf(out, zone_text_size, "%c%.2d%.2d", sign, size / 60, size % 60);
}
