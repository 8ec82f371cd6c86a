// Arbitrary bodies through the quoted-printable encoder, into a buffer of
// exactly its stated bound. The text is decoded back here (RFC 2045, section
// 6.7) and must give the body with every CR dropped; no line may exceed 76
// characters or end in white space, and only printable ASCII and CR LF may
// appear. The block encoder must equal the one-byte encoder byte by byte,
// and the body encoded part by part, with the column carried across parts.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "encoders/quoted_printable.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes `text` with LF for each CR LF; false on a malformed text.
bool decode(const std::string& text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') {
        return false;
      }
      *out += '\n';
      i += 2;
    } else if (c == '=') {
      if (text.compare(i, 3, "=\r\n") == 0) {
        i += 3;
        continue;
      }
      if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 ||
          hex_value(text[i + 2]) < 0) {
        return false;
      }
      *out += static_cast<char>(hex_value(text[i + 1]) * 16 +
                                hex_value(text[i + 2]));
      i += 3;
    } else if (c >= 33 && c <= 126) {
      *out += c;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

void check_lines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      end = text.size();
    }
    fuzz_check(end - start <= 76, "quoted-printable line over 76 characters");
    if (end > start) {
      char last = text[end - 1];
      fuzz_check(last != ' ' && last != '\t', "line ends in white space");
    }
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* input = reinterpret_cast<const char*>(data);
  size_t bound = qp_encoded_bound(size);
  char* out = static_cast<char*>(malloc(bound));
  char* end = qp_encode_block(input, size, out);
  fuzz_check(end >= out && end < out + bound && *end == '\0',
             "encoded text not ended inside its bound");
  std::string text(out, static_cast<size_t>(end - out));
  free(out);
  fuzz_check(strlen(text.c_str()) == text.size(), "zero byte in the text");

  std::string by_char;
  int column = 0;
  for (size_t i = 0; i < size; ++i) {
    char piece[8];
    int length = qp_encode_char(data[i], &column, piece);
    fuzz_check(length >= 0 && length <= 6 &&
                   strlen(piece) == static_cast<size_t>(length),
               "one-byte encoder result malformed");
    by_char += piece;
  }
  fuzz_check(by_char == text, "block and one-byte encoders differ");

  // Part by part, each part into a buffer of exactly its stated room, as a
  // body read in chunks is encoded.
  for (size_t piece : fuzz_piece_sizes) {
    std::string by_parts;
    column = 0;
    for (size_t at = 0; at < size; at += piece) {
      size_t count = size - at < piece ? size - at : piece;
      size_t room = qp_chunk_room(count);
      char* part = static_cast<char*>(malloc(room));
      char* part_end = qp_encode_chunk(input + at, count, &column, part);
      fuzz_check(part_end >= part && part_end + 4 <= part + room,
                 "a part outgrew its stated room");
      by_parts.append(part, static_cast<size_t>(part_end - part));
      free(part);
    }
    fuzz_check(by_parts == text, "the body encoded in parts differs");
  }

  check_lines(text);
  std::string decoded;
  fuzz_check(decode(text, &decoded), "encoded text is not quoted-printable");
  std::string expected;
  for (size_t i = 0; i < size; ++i) {
    if (input[i] != '\r') {
      expected += input[i];
    }
  }
  fuzz_check(decoded == expected, "decoded text differs from the body");
  return 0;
}
