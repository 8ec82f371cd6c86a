#include "platform/host_name_match.h"

#include <string.h>

namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-';
}

// "*.b.c": the star alone in the first label, two labels or more after it,
// no other star and no empty label behind it.
bool is_wildcard(const char* pattern, size_t length) {
  if (length < 2 || pattern[0] != '*' || pattern[1] != '.') {
    return false;
  }
  size_t dots = 0;
  for (size_t i = 1; i < length; ++i) {
    if (pattern[i] == '*') {
      return false;
    }
    if (pattern[i] == '.') {
      if (i + 1 == length || pattern[i + 1] == '.') {
        return false;
      }
      ++dots;
    }
  }
  return dots >= 2;
}

}  // namespace

bool host_name_matches(const char* pattern, size_t pattern_length,
                       const char* name) {
  if (memchr(pattern, '\0', pattern_length) != nullptr) {
    return false;
  }
  size_t name_length = strlen(name);
  if (!is_wildcard(pattern, pattern_length)) {
    return pattern_length == name_length &&
           same_ignoring_case(pattern, name, name_length);
  }
  // The star stands for the name's first label; the rest must be equal.
  const char* rest = pattern + 1;
  size_t rest_length = pattern_length - 1;
  if (name_length <= rest_length) {
    return false;
  }
  size_t label_length = name_length - rest_length;
  for (size_t i = 0; i < label_length; ++i) {
    if (!is_label_character(name[i])) {
      return false;
    }
  }
  return same_ignoring_case(rest, name + label_length, rest_length);
}
