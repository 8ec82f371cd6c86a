/*
 * Checks how a zone record becomes an offset in minutes and how that offset becomes text such as
 * "-0500". The record cases pass through both steps by way of zone_text(), while the formatting
 * cases call format_zone() directly to reach values at and beyond the limit of a day.
 */
#include "platform/zone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Zone text of a made-up zone record, "none" when it gives no zone.
std::string zone_text(long result, long bias, long standard_bias,
                      long daylight_bias) {
  zone_record record = {result, bias, standard_bias, daylight_bias};
  // A marker no accepted record can yield, since offsets of a day (1440 minutes) are expected to
  // be refused; it shows whether a refused record left the output alone.
  int minutes = 12345;
  if (zone_offset_from_record(record, &minutes) != 0) {
    EXPECT_EQ(12345, minutes) << "offset changed for a record without zone";
    return "none";
  }
  char text[zone_text_size];
  format_zone(minutes, text);
  return text;
}

TEST(Zone, ComputesOffsetsFromZoneRecords) {
  const long standard = zone_result_standard;
  const long daylight = zone_result_daylight;
  const long unknown = zone_result_unknown;
  // Bias counts minutes west, so the sign flips: 300 - 60 in daylight time is 240, giving "-0400".
  // An unknown result uses the bias alone. The two failed queries are the same value where long
  // has 32 bits, but differ where it has 64.
  const struct {
    const char* catches;
    long result, bias, standard_bias, daylight_bias;
    const char* expected;
  } cases[] = {
      {"five hours west in standard time", standard, 300, 0, -60, "-0500"},
      {"daylight bias left out in daylight time", daylight, 300, 0, -60,
       "-0400"},
      {"sign of a zone east of UTC", standard, -60, 0, -60, "+0100"},
      {"daylight bias used in a zone without daylight saving", unknown, -330, 0,
       -60, "+0530"},
      {"half hour west lost", unknown, 210, 0, -60, "-0330"},
      {"UTC printed with a minus sign", unknown, 0, 0, 0, "+0000"},
      {"daylight bias taken in standard time", standard, -60, 0, -60, "+0100"},
      {"standard bias left out in standard time", standard, 300, -30, -60,
       "-0430"},
      {"daylight time east of UTC", daylight, -60, 0, -60, "+0200"},
      {"failed query taken as a zone", -1, 300, 0, -60, "none"},
      {"failed query as the unsigned result", static_cast<long>(0xFFFFFFFFul),
       300, 0, -60, "none"},
      {"offset of a day taken as a zone", unknown, -1440, 0, 0, "none"},
      {"largest real offset refused", unknown, -840, 0, 0, "+1400"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected,
              zone_text(c.result, c.bias, c.standard_bias, c.daylight_bias))
        << c.catches;
  }
}

TEST(Zone, FormatsOffsets) {
  // For -59 the hour part is 0 and cannot carry the sign, so the sign has to come from the whole
  // offset. 1439 is 23 * 60 + 59, the last value that still prints as a zone.
  const struct {
    const char* catches;
    int minutes;
    const char* expected;
  } cases[] = {
      {"minutes below an hour lost their sign", -59, "-0059"},
      {"last minute of a day", 1439, "+2359"},
      {"a day or more printed as a zone", 1440, "-0000"},
      {"a day or more west printed as a zone", -1440, "-0000"},
  };
  for (const auto& c : cases) {
    char text[zone_text_size];
    format_zone(c.minutes, text);
    EXPECT_STREQ(c.expected, text) << c.catches;
  }
  // The constant has to match what format_zone() writes for an offset out of range.
  EXPECT_STREQ("-0000", unknown_zone_text);
}

}  // namespace
