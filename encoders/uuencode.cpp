#include "encoders/uuencode.h"

#include <string.h>

#include "encoders/base_name.h"
#include "encoders/sextets.h"

namespace {

constexpr size_t line_bytes = 45;

// A 6-bit value s is written as the character s + 32, except that 0 is the
// grave accent rather than a space, which mail transports may strip from
// the end of a line.
constexpr sextet_pairs pairs = make_sextet_pairs(
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");

const char begin_text[] = "begin 644 ";
const char end_text[] = "`\r\nend\r\n";

// The length character "M" (45 + 32), then 15 groups: 7 pairs of groups,
// whose 8-byte loads stay inside the line, and 1 single group.
char* encode_full_line(const unsigned char* p, char* o) {
  *o++ = 'M';
  for (size_t i = 0; i < 42; i += 6) {
    o = encode_group_pair(pairs, p + i, o);
  }
  o = encode_group(pairs, p + 42, o);
  return end_line(o);
}

// The last line, shorter than 45 bytes. Its length character tells the
// receiver how many bytes of a zero-padded final group are real.
char* encode_last_line(const unsigned char* p, size_t count, char* o) {
  const unsigned char* end = p + count;
  *o++ = static_cast<char>(count + 32);
  for (; end - p >= 3; p += 3) {
    o = encode_group(pairs, p, o);
  }
  if (p < end) {
    o = encode_partial_group(pairs, p, static_cast<size_t>(end - p), o);
  }
  return end_line(o);
}

char* append(char* o, const char* text) {
  size_t length = strlen(text);
  memcpy(o, text, length);
  return o + length;
}

}  // namespace

size_t uuencode_encoded_size(size_t size, const char* file_name) {
  // 45 is a whole number of groups, so only the last line can end in a
  // partial group; each line adds its length character and CR LF.
  size_t lines = (size + line_bytes - 1) / line_bytes;
  return strlen(begin_text) + strlen(base_file_name(file_name)) + 2 +
         4 * ((size + 2) / 3) + 3 * lines + strlen(end_text) + 1;
}

char* uuencode_block(const char* input, size_t size, const char* file_name,
                     char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
  out = append(out, begin_text);
  out = append(out, base_file_name(file_name));
  out = end_line(out);
  for (; size >= line_bytes; size -= line_bytes, p += line_bytes) {
    out = encode_full_line(p, out);
  }
  if (size > 0) {
    out = encode_last_line(p, size, out);
  }
  out = append(out, end_text);
  *out = '\0';
  return out;
}

size_t uuencode_begin_size(const char* file_name) {
  return strlen(begin_text) + strlen(base_file_name(file_name)) + 2;
}

char* uuencode_begin(const char* file_name, char* out) {
  out = append(out, begin_text);
  out = append(out, base_file_name(file_name));
  return end_line(out);
}

size_t uuencode_chunk_room(size_t size) {
  return (size / line_bytes + 1) * (1 + 4 * line_bytes / 3 + 2) +
         strlen(end_text);
}

char* uuencode_chunk(uuencode_stream* stream, const char* input, size_t size,
                     char* out) {
  return encode_whole_lines(stream->pending, &stream->pending_count,
                            reinterpret_cast<const unsigned char*>(input), size,
                            out, encode_full_line);
}

char* uuencode_finish(uuencode_stream* stream, char* out) {
  if (stream->pending_count > 0) {
    out = encode_last_line(stream->pending, stream->pending_count, out);
    stream->pending_count = 0;
  }
  return append(out, end_text);
}
