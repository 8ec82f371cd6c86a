/*
 * Encodes bytes as base64 for whole bodies, bodies that arrive in parts and single unbroken
 * values, and decodes unbroken text. The block and chunk forms share the full-line encoders; a
 * short rest goes through the group-by-group path that adds padding. Between chunk calls a stream
 * holds the bytes of its incomplete line, so the finish call must come last or those bytes are
 * missing from the text. Encoders return the end of what they wrote, which serves as the next
 * write position.
 */
#include "encoders/base64.h"

#include <stdint.h>

#include "encoders/sextets.h"

namespace {

// RFC 2045 allows 76 characters a line; 54 bytes give 72.
constexpr size_t line_bytes = 54;

constexpr sextet_pairs pairs = make_sextet_pairs(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

// 18 groups: 8 pairs of groups, whose 8-byte loads stay inside the line,
// and 2 single groups.
char* encode_full_line(const unsigned char* p, char* o) {
  // The last pair starts at byte 42 and its load ends before byte 50. A ninth pair at 48 would
  // load up to byte 55, past the 54 of the line.
  for (size_t i = 0; i < 48; i += 6) {
    o = encode_group_pair(pairs, p + i, o);
  }
  o = encode_group(pairs, p + 48, o);
  o = encode_group(pairs, p + 51, o);
  return end_line(o);
}

// 19 groups: 9 pairs and one single group.
constexpr size_t wide_line_bytes = 57;

char* encode_wide_line(const unsigned char* p, char* o) {
  // Here nine pairs fit: the last load covers bytes 48 to 55 of 57.
  for (size_t i = 0; i < 54; i += 6) {
    o = encode_group_pair(pairs, p + i, o);
  }
  o = encode_group(pairs, p + 54, o);
  return end_line(o);
}

// The groups of `count` bytes, unbroken. A final group of 1 or 2 bytes ends
// in "=" for each missing byte (RFC 2045, section 6.8).
char* encode_groups(const unsigned char* p, size_t count, char* o) {
  const unsigned char* end = p + count;
  for (; end - p >= 3; p += 3) {
    o = encode_group(pairs, p, o);
  }
  size_t rest = static_cast<size_t>(end - p);
  if (rest > 0) {
    o = encode_partial_group(pairs, p, rest, o);
    // Padding overwrites the end of the group just written: the byte "A" gives "QQ==", the two
    // bytes "AB" give "QUI=".
    o[-1] = '=';
    if (rest == 1) {
      o[-2] = '=';
    }
  }
  return o;
}

// The last line, shorter than 54 bytes.
char* encode_last_line(const unsigned char* p, size_t count, char* o) {
  return end_line(encode_groups(p, count, o));
}

// The value of a base64 character, or -1 for any other byte.
int sextet_value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  return c == '/' ? 63 : -1;
}

}  // namespace

size_t base64_encoded_size(size_t size) {
  // For 55 bytes: 19 groups give 76 characters, 2 lines give 4 more, and the zero makes 81. Empty
  // input needs 1.
  return 4 * ((size + 2) / 3) + 2 * ((size + line_bytes - 1) / line_bytes) + 1;
}

char* base64_encode_block(const char* input, size_t size, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
  for (; size >= line_bytes; size -= line_bytes, p += line_bytes) {
    out = encode_full_line(p, out);
  }
  if (size > 0) {
    out = encode_last_line(p, size, out);
  }
  *out = '\0';
  return out;
}

size_t base64_chunk_room(size_t size) {
  // The extra line covers bytes already pending: with 53 held, a single new byte completes a line
  // although 1 / 54 is 0.
  return (size / line_bytes + 1) * (4 * line_bytes / 3 + 2);
}

char* base64_encode_chunk(base64_stream* stream, const char* input, size_t size,
                          char* out) {
  return encode_whole_lines(stream->pending, &stream->pending_count,
                            reinterpret_cast<const unsigned char*>(input), size,
                            out, encode_full_line);
}

char* base64_encode_finish(base64_stream* stream, char* out) {
  if (stream->pending_count > 0) {
    out = encode_last_line(stream->pending, stream->pending_count, out);
    // Emptied so that a second finish writes nothing and the stream can take a new body.
    stream->pending_count = 0;
  }
  return out;
}

size_t base64_wide_size(size_t size) {
  return 4 * ((size + 2) / 3) +
         2 * ((size + wide_line_bytes - 1) / wide_line_bytes);
}

size_t base64_wide_chunk_room(size_t size) {
  return (size / wide_line_bytes + 1) * (4 * wide_line_bytes / 3 + 2);
}

char* base64_wide_encode_chunk(base64_wide_stream* stream, const char* input,
                               size_t size, char* out) {
  return encode_whole_lines(stream->pending, &stream->pending_count,
                            reinterpret_cast<const unsigned char*>(input), size,
                            out, encode_wide_line);
}

char* base64_wide_encode_finish(base64_wide_stream* stream, char* out) {
  if (stream->pending_count > 0) {
    // The short-line encoder takes any count, so it also serves the up to 56 bytes left here.
    out = encode_last_line(stream->pending, stream->pending_count, out);
    stream->pending_count = 0;
  }
  return out;
}

size_t base64_text_size(size_t size) { return 4 * ((size + 2) / 3) + 1; }

char* base64_encode_text(const char* input, size_t size, char* out) {
  out = encode_groups(reinterpret_cast<const unsigned char*>(input), size, out);
  *out = '\0';
  return out;
}

int base64_decode_text(const char* text, size_t length, char* out,
                       size_t* out_size) {
  *out_size = 0;
  uint32_t bits = 0;
  int held = 0;
  size_t i = 0;
  for (; i < length && text[i] != '='; ++i) {
    int value = sextet_value(text[i]);
    // Line breaks count as foreign characters too, so text from the line-wrapping encoders is
    // refused at its first CR.
    if (value < 0) {
      return 1;
    }
    bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
    held += 6;
    // The bits held after each character go 6, 4, 2, 0 and repeat. For "QQ" the second character
    // makes 12 bits, 0x410; the upper 8 give 0x41 and the 4 left over are dropped unchecked. No
    // terminating zero is written.
    if (held >= 8) {
      held -= 8;
      out[(*out_size)++] = static_cast<char>((bits >> held) & 0xFF);
    }
  }
  for (; i < length; ++i) {
    if (text[i] != '=') {
      return 1;  // nothing may follow the padding
    }
  }
  return 0;
}
