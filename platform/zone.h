#ifndef PLATFORM_ZONE_H
#define PLATFORM_ZONE_H

// The local zone as the Windows zone query gives it, reduced to an offset
// from UTC. Kept apart from the query so that it builds and is tested
// everywhere.

// Results of the zone query: the zone has no daylight saving time (or the
// system does not know its rules), is in standard time, or in daylight
// time. Any other result means that the query failed.
constexpr int zone_result_unknown = 0;
constexpr int zone_result_standard = 1;
constexpr int zone_result_daylight = 2;

// Returned by zone_offset_from_record when the record gives no zone.
constexpr int zone_not_available = 1;

// A zone query's result and its biases, in minutes: UTC = local time +
// bias + the extra bias of the period in force.
struct zone_record {
  long result;
  long bias;
  long standard_bias;
  long daylight_bias;
};

// Sets `*out_minutes` to the offset of local time from UTC (positive east)
// and returns 0. The extra bias is the standard one in standard time, the
// daylight one in daylight time, and none when the result is unknown.
// Returns zone_not_available for a failed query or an offset of a day or
// more, and leaves `*out_minutes` alone.
int zone_offset_from_record(const zone_record& record, int* out_minutes);

// Room for a zone text and its terminating zero.
constexpr int zone_text_size = 6;

// Writes the zone of an offset of `minutes` east of UTC as RFC 5322 has it
// ("+0100", "-0330", "+0000" for UTC) into `out` (zone_text_size bytes). An
// offset of a day or more gives "-0000", the form for an unknown zone.
void format_zone(int minutes, char* out);

// The RFC 5322 form for a time whose local zone is unknown.
extern const char unknown_zone_text[];

#endif  // PLATFORM_ZONE_H
