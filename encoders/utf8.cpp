/*
 * Measures and validates one UTF-8 character at a time; is_utf8 steps through a string by the
 * lengths returned and stops at the first 0, which would otherwise never advance it.
 */
#include "encoders/utf8.h"

#include <string.h>

size_t utf8_char_length(const unsigned char* p, size_t left) {
  size_t length = 0;
  unsigned lowest = 0;
  if (p[0] < 0x80) {
    return 1;
  } else if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (length > left) {
    return 0;
  }
  // Keeps the lead byte's value bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  unsigned code = p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (p[i] & 0x3F);
  }
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // Overlong forms get through the loop: E0 80 80 decodes to 0, below the 0x800 a 3-byte character
  // must reach.
  if (code < lowest || code > 0x10FFFF || surrogate) {
    return 0;
  }
  return length;
}

bool is_utf8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + strlen(text);
  while (p < end) {
    size_t length = utf8_char_length(p, static_cast<size_t>(end - p));
    if (length == 0) {
      return false;
    }
    p += length;
  }
  return true;
}
