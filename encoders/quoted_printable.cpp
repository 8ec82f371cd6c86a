#include "encoders/quoted_printable.h"

#include <string.h>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// RFC 2045 keeps lines within 76 characters; breaking once a line reaches
// 72 leaves room for the widest code (3) and the "=" of the soft break.
constexpr int soft_break_column = 72;

// A byte is sent as itself only when it is printable and not "=". Space and
// tab are always encoded, so no line can end in white space.
constexpr bool is_literal(unsigned char byte) {
  return byte >= 33 && byte <= 126 && byte != '=';
}

// One table entry per byte value: its text (up to 3 characters) and, in the
// last byte, its length, with line_feed_flag set for LF. The entry is copied
// whole, so every store is one 4-byte move.
struct qp_code {
  char text[3];
  unsigned char length;
};
constexpr unsigned char line_feed_flag = 0x80;

struct qp_table {
  qp_code code[256];
};

constexpr qp_table make_qp_table() {
  qp_table table{};
  for (int i = 0; i < 256; ++i) {
    qp_code& entry = table.code[i];
    unsigned char byte = static_cast<unsigned char>(i);
    if (byte == '\r') {
      entry.length = 0;
    } else if (byte == '\n') {
      entry.text[0] = '\r';
      entry.text[1] = '\n';
      entry.length = 2 | line_feed_flag;
    } else if (is_literal(byte)) {
      entry.text[0] = static_cast<char>(byte);
      entry.length = 1;
    } else {
      entry.text[0] = '=';
      entry.text[1] = hex_digits[byte >> 4];
      entry.text[2] = hex_digits[byte & 15];
      entry.length = 3;
    }
  }
  return table;
}

constexpr qp_table table = make_qp_table();

// Widest step of one input byte: a 3-character code and a soft break.
constexpr size_t widest_step = 6;

// Encodes [p, stop) with whole 4-byte stores, which may write up to 4 bytes
// past the text's current end; the caller keeps that inside the buffer.
char* encode_run(const unsigned char* p, const unsigned char* stop, char* o,
                 int* column) {
  int col = *column;
  for (; p < stop; ++p) {
    const qp_code& entry = table.code[*p];
    memcpy(o, entry.text, 4);
    int length = entry.length & 7;
    o += length;
    col = (entry.length & line_feed_flag) ? 0 : col + length;
    if (col >= soft_break_column) {
      memcpy(o, "=\r\n", 4);
      o += 3;
      col = 0;
    }
  }
  *column = col;
  return o;
}

}  // namespace

int qp_encode_char(unsigned char byte, int* column, char* out) {
  const qp_code& entry = table.code[byte];
  int length = entry.length & 7;
  if (length == 0) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, entry.text, 3);
  if (entry.length & line_feed_flag) {
    *column = 0;
  } else {
    *column += length;
    if (*column >= soft_break_column) {
      memcpy(out + length, "=\r\n", 3);
      length += 3;
      *column = 0;
    }
  }
  out[length] = '\0';
  return length;
}

size_t qp_encoded_bound(size_t size) { return 3 * size + 3 * (size / 24) + 1; }

char* qp_encode_block(const char* input, size_t size, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
  const unsigned char* input_end = p + size;
  char* out_end = out + qp_encoded_bound(size);
  int column = 0;
  // The text never outgrows the bound, so while there is room for the
  // widest steps of a run plus a full store, the fast stores stay inside.
  for (;;) {
    size_t room = static_cast<size_t>(out_end - out);
    size_t count = room > 8 ? (room - 8) / widest_step : 0;
    size_t left = static_cast<size_t>(input_end - p);
    if (count > left) {
      count = left;
    }
    if (count < 64) {
      break;
    }
    out = encode_run(p, p + count, out, &column);
    p += count;
  }
  char scratch[8];
  for (; p < input_end; ++p) {
    int length = qp_encode_char(*p, &column, scratch);
    memcpy(out, scratch, static_cast<size_t>(length));
    out += length;
  }
  *out = '\0';
  return out;
}

size_t qp_chunk_room(size_t size) { return 3 * size + 3 * (size / 24 + 1) + 4; }

char* qp_encode_chunk(const char* input, size_t size, int* column, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
  return encode_run(p, p + size, out, column);
}
