/*
 * Makes, recognises and sorts the file names of a spool folder. is_message_name accepts just the
 * form that make_spool_name writes for a message, so the two must change together, and the fixed
 * width of the time stamp is what lets a plain text sort give the order of time.
 */
#include "spool/names.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/random.h"
#include "platform/spool_folder.h"

namespace {

const char temporary_prefix[] = ".new-";
const char message_suffix[] = ".msg";
// The stamp, "-" and the random part.
constexpr size_t message_stem_length = 20 + 1 + 12;

}  // namespace

int make_spool_name(spool_name_kind kind, std::string* out) {
  // Six bytes become the 12 hex digits, which keep names apart that are made in the same
  // microsecond.
  unsigned char random[6];
  if (system_random_bytes(random, sizeof random) != 0) {
    return 1;
  }
  char stem[64];
  snprintf(stem, sizeof stem, "%020" PRIu64 "-%02x%02x%02x%02x%02x%02x",
           spool_clock_microseconds(), random[0], random[1], random[2],
           random[3], random[4], random[5]);
  if (kind == spool_name_kind::temporary) {
    *out = std::string(temporary_prefix) + stem;
  } else {
    *out = std::string(stem) + message_suffix;
  }
  return 0;
}

bool is_message_name(const std::string& name) {
  size_t suffix = strlen(message_suffix);
  // The name must have exactly 33 + 4 = 37 characters. Checking this first keeps the indexing
  // below within the name.
  if (name.size() != message_stem_length + suffix ||
      name.compare(message_stem_length, suffix, message_suffix) != 0) {
    return false;
  }
  for (size_t i = 0; i < message_stem_length; ++i) {
    char c = name[i];
    // Capital hex digits are refused, because %02x writes small ones.
    bool fits = i < 20    ? (c >= '0' && c <= '9')
                : i == 20 ? c == '-'
                          : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!fits) {
      return false;
    }
  }
  return true;
}

void order_message_names(std::vector<std::string>* names) {
  // remove_if only moves the kept names to the front; erase then cuts off what is left behind
  // them.
  names->erase(std::remove_if(names->begin(), names->end(),
                              [](const std::string& name) {
                                return !is_message_name(name);
                              }),
               names->end());
  std::sort(names->begin(), names->end());
}

std::string reply_file_name(const std::string& name) {
  // Cuts the suffix off by position, so the name is expected to be one that is_message_name
  // accepts.
  return name.substr(0, message_stem_length) + ".reply";
}
