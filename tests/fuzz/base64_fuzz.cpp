// Arbitrary bodies through the base64 encoder, whole and part by part, into
// buffers of exactly their stated size. The text is decoded back here (RFC
// 2045, section 6.8) and must give the body; every line holds at most 76
// characters (72 here), only the alphabet, and "=" only at the very end.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "encoders/base64.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes lines of whole groups; false on anything else.
bool decode(const std::string& text, std::string* out) {
  size_t start = 0;
  bool padded = false;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos || padded) {
      return false;  // every line ends in CR LF; padding ends the text
    }
    std::string line = text.substr(start, end - start);
    if (line.empty() || line.size() > 72 || line.size() % 4 != 0) {
      return false;
    }
    for (size_t g = 0; g < line.size(); g += 4) {
      unsigned value = 0;
      int pads = 0;
      for (size_t k = 0; k < 4; ++k) {
        char c = line[g + k];
        const char* found = c != '\0' ? strchr(alphabet, c) : nullptr;
        if (c == '=' && k >= 2 && g + 4 == line.size()) {
          ++pads;
          found = alphabet;
        } else if (found == nullptr || pads > 0) {
          return false;
        }
        value = value << 6 | static_cast<unsigned>(found - alphabet);
      }
      *out += static_cast<char>(value >> 16);
      if (pads < 2) {
        *out += static_cast<char>(value >> 8);
      }
      if (pads < 1) {
        *out += static_cast<char>(value);
      }
      padded = padded || pads > 0;
    }
    start = end + 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* input = reinterpret_cast<const char*>(data);
  size_t stated = base64_encoded_size(size);
  char* out = static_cast<char*>(malloc(stated));
  char* end = base64_encode_block(input, size, out);
  fuzz_check(end == out + stated - 1 && *end == '\0',
             "encoded text does not fill its stated size exactly");
  std::string text(out, stated - 1);
  free(out);
  // Part by part, each part into a buffer of exactly its stated room, as a
  // body read in chunks is encoded.
  for (size_t piece : fuzz_piece_sizes) {
    std::string by_parts;
    base64_stream stream;
    // The last part is the empty one that ends the body.
    for (size_t at = 0;; at += piece) {
      size_t count = at >= size ? 0 : size - at < piece ? size - at : piece;
      size_t room = base64_chunk_room(count);
      char* part = static_cast<char*>(malloc(room));
      char* part_end =
          count > 0 ? base64_encode_chunk(&stream, input + at, count, part)
                    : base64_encode_finish(&stream, part);
      fuzz_check(part_end >= part && part_end <= part + room,
                 "a part outgrew its stated room");
      by_parts.append(part, static_cast<size_t>(part_end - part));
      free(part);
      if (count == 0) {
        break;
      }
    }
    fuzz_check(by_parts == text, "the body encoded in parts differs");
  }

  std::string decoded;
  fuzz_check(decode(text, &decoded), "encoded text is not base64 lines");
  fuzz_check(decoded == std::string(input, size),
             "decoded text differs from the body");
  return 0;
}
