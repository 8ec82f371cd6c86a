#ifndef ENCODERS_SEXTETS_H
#define ENCODERS_SEXTETS_H

// The group coding that base64 and uuencode share: 3 bytes make four 6-bit
// values, high bits first, each written as a character of a 64-character
// alphabet. Used only inside encoders/.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The two characters of every 12-bit value, so that a group of 3 bytes takes
// two look-ups instead of four.
struct sextet_pairs {
  char pair[4096][2];
};

// The pair table of `alphabet` (64 characters, indexed by the 6-bit value).
constexpr sextet_pairs make_sextet_pairs(const char* alphabet) {
  sextet_pairs table{};
  for (int i = 0; i < 4096; ++i) {
    table.pair[i][0] = alphabet[i >> 6];
    table.pair[i][1] = alphabet[i & 63];
  }
  return table;
}

// Writes the 4 characters of the group p[0..2] at `o`; returns `o` + 4.
inline char* encode_group(const sextet_pairs& table, const unsigned char* p,
                          char* o) {
  unsigned v = static_cast<unsigned>(p[0]) << 16 |
               static_cast<unsigned>(p[1]) << 8 | p[2];
  memcpy(o, table.pair[v >> 12], 2);
  memcpy(o + 2, table.pair[v & 0xFFF], 2);
  return o + 4;
}

// Writes the 4 characters of the 1 or 2 bytes at `p` as if zeros followed;
// reads nothing past them. Returns `o` + 4.
inline char* encode_partial_group(const sextet_pairs& table,
                                  const unsigned char* p, size_t count,
                                  char* o) {
  unsigned char group[3] = {p[0], 0, 0};
  if (count == 2) {
    group[1] = p[1];
  }
  return encode_group(table, group, o);
}

// Writes the 8 characters of the two groups p[0..5] at `o`, reading
// p[0..7] with one load; the caller makes sure p[6] and p[7] exist.
// Returns `o` + 8.
inline char* encode_group_pair(const sextet_pairs& table,
                               const unsigned char* p, char* o) {
  // Compilers turn this into one load and a byte swap.
  uint64_t v =
      static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 |
      static_cast<uint64_t>(p[2]) << 40 | static_cast<uint64_t>(p[3]) << 32 |
      static_cast<uint64_t>(p[4]) << 24 | static_cast<uint64_t>(p[5]) << 16 |
      static_cast<uint64_t>(p[6]) << 8 | static_cast<uint64_t>(p[7]);
  memcpy(o, table.pair[v >> 52], 2);
  memcpy(o + 2, table.pair[(v >> 40) & 0xFFF], 2);
  memcpy(o + 4, table.pair[(v >> 28) & 0xFFF], 2);
  memcpy(o + 6, table.pair[(v >> 16) & 0xFFF], 2);
  return o + 8;
}

// Ends an encoded line with CR LF at `o`. Returns `o` + 2.
inline char* end_line(char* o) {
  o[0] = '\r';
  o[1] = '\n';
  return o + 2;
}

// Encodes the `size` bytes at `p` as whole lines of `line_bytes`, each by
// `encode_line(line, out)`, carrying a partial line from one call to the
// next in `pending` (`*pending_count` bytes of it filled): the chunked form
// that base64 and uuencode share. Returns the position after what it wrote.
template <size_t line_bytes, typename line_encoder>
char* encode_whole_lines(unsigned char (&pending)[line_bytes],
                         size_t* pending_count, const unsigned char* p,
                         size_t size, char* out, line_encoder encode_line) {
  if (*pending_count > 0) {
    size_t take = line_bytes - *pending_count;
    if (take > size) {
      take = size;
    }
    memcpy(pending + *pending_count, p, take);
    *pending_count += take;
    p += take;
    size -= take;
    if (*pending_count < line_bytes) {
      return out;
    }
    out = encode_line(pending, out);
    *pending_count = 0;
  }
  for (; size >= line_bytes; size -= line_bytes, p += line_bytes) {
    out = encode_line(p, out);
  }
  memcpy(pending, p, size);
  *pending_count = size;
  return out;
}

#endif  // ENCODERS_SEXTETS_H
