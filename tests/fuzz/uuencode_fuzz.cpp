// Arbitrary bodies and file names through the uuencoder, into a buffer of
// exactly its stated size. Input: the file name up to the first zero byte,
// then the body. The text is decoded back here and must give the body; the
// "begin" line names the base name; no data line holds a space. Encoded part
// by part, the text must be the same.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "encoders/base_name.h"
#include "encoders/uuencode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The 6-bit value of a data character: c - 32, the grave accent for 0.
int sextet(char c) {
  if (c == '`') {
    return 0;
  }
  return c > 32 && c < 96 ? c - 32 : -1;
}

// Decodes the data lines between "begin" and "end"; false on anything
// malformed.
bool decode(const std::string& text, std::string* out_name, std::string* out) {
  size_t end = text.find("\r\n");
  const std::string begin = "begin 644 ";
  if (end == std::string::npos || text.compare(0, begin.size(), begin) != 0) {
    return false;
  }
  *out_name = text.substr(begin.size(), end - begin.size());
  size_t start = end + 2;
  for (;;) {
    end = text.find("\r\n", start);
    if (end == std::string::npos || end == start) {
      return false;
    }
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.find(' ') != std::string::npos) {
      fuzz_fail("a space in a uuencoded data line");
    }
    int count = sextet(line[0]);
    if (count == 0) {
      return line == "`" && text.substr(start) == "end\r\n";
    }
    size_t groups = (static_cast<size_t>(count) + 2) / 3;
    if (count < 0 || count > 45 || line.size() != 1 + 4 * groups) {
      return false;
    }
    std::string bytes;
    for (size_t g = 0; g < groups; ++g) {
      unsigned value = 0;
      for (size_t k = 0; k < 4; ++k) {
        int s = sextet(line[1 + 4 * g + k]);
        if (s < 0) {
          return false;
        }
        value = value << 6 | static_cast<unsigned>(s);
      }
      bytes += static_cast<char>(value >> 16);
      bytes += static_cast<char>(value >> 8);
      bytes += static_cast<char>(value);
    }
    *out += bytes.substr(0, static_cast<size_t>(count));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string name = input.substr(0, cut);
  // A line break in the name is refused before any body is encoded.
  for (char& c : name) {
    if (c == '\r' || c == '\n') {
      c = '_';
    }
  }
  std::string body = cut == std::string::npos ? "" : input.substr(cut + 1);

  // The body in a buffer of its own size, so a read past it is caught.
  char* body_copy = static_cast<char*>(malloc(body.size() + 1));
  memcpy(body_copy, body.data(), body.size());
  size_t stated = uuencode_encoded_size(body.size(), name.c_str());
  char* out = static_cast<char*>(malloc(stated));
  char* end = uuencode_block(body_copy, body.size(), name.c_str(), out);
  fuzz_check(end == out + stated - 1 && *end == '\0',
             "encoded text does not fill its stated size exactly");
  std::string text(out, stated - 1);
  free(out);
  free(body_copy);

  // Part by part, each part into a buffer of exactly its stated room, as a
  // body read in chunks is encoded.
  for (size_t piece : fuzz_piece_sizes) {
    size_t begin_size = uuencode_begin_size(name.c_str());
    std::string by_parts(begin_size, '\0');
    fuzz_check(
        uuencode_begin(name.c_str(), &by_parts[0]) == &by_parts[0] + begin_size,
        "the begin line does not fill its stated size");
    uuencode_stream stream;
    // The last part is the empty one that ends the body.
    for (size_t at = 0;; at += piece) {
      size_t count = at >= body.size()          ? 0
                     : body.size() - at < piece ? body.size() - at
                                                : piece;
      size_t room = uuencode_chunk_room(count);
      char* part = static_cast<char*>(malloc(room));
      char* part_end =
          count > 0 ? uuencode_chunk(&stream, body.data() + at, count, part)
                    : uuencode_finish(&stream, part);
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

  std::string decoded_name;
  std::string decoded;
  fuzz_check(decode(text, &decoded_name, &decoded),
             "encoded text is not uuencode");
  fuzz_check(decoded == body, "decoded text differs from the body");
  std::string base = base_file_name(name.c_str());
  fuzz_check(decoded_name == base, "begin line does not name the base name");
  size_t separator = name.find_last_of("/\\:");
  fuzz_check(
      base ==
          (separator == std::string::npos ? name : name.substr(separator + 1)),
      "base name is not the part after the last separator");
  return 0;
}
