#ifndef ENCODERS_UTF8_H
#define ENCODERS_UTF8_H

#include <stddef.h>

// The bytes of the UTF-8 character at `p`, which has `left` bytes (at least
// 1) before the text's end: 1 for an ASCII byte, 2 to 4 for a well-formed
// longer one (RFC 3629, section 4), 0 when the bytes there are none.
size_t utf8_char_length(const unsigned char* p, size_t left);

// True when the NUL-terminated `text` is well-formed UTF-8 throughout.
bool is_utf8(const char* text);

#endif  // ENCODERS_UTF8_H
