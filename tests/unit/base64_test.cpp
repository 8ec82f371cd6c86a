/*
 * Checks the base64 encoder in two forms, lines of 72 characters ended by CR LF and one unbroken
 * text, and the decoder of the unbroken form. The broken form goes through encode(), which asks
 * for the size, encodes into a guarded buffer and hands the text back; a table, a check of line
 * shapes and Python's own decoder then judge that text. The unbroken form is tested on its calls
 * directly. Both size functions count one byte more than the text.
 */
#include "encoders/base64.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/python_decoder.h"
#include "tests/unit/sample_bodies.h"

namespace {

// Encodes from an input of exactly its own size on the heap, so that a
// sanitizer build sees any read past it, into a buffer of exactly the
// announced size followed by guard bytes.
std::string encode(const std::string& body) {
  std::unique_ptr<char[]> input(new char[body.size()]);
  body.copy(input.get(), body.size());
  const size_t size = base64_encoded_size(body.size());
  std::vector<char> buffer(size + 8, '\x5A');
  char* end = base64_encode_block(input.get(), body.size(), buffer.data());
  // The announced size counts the terminating NUL, so the text ends one byte before it: "abc"
  // gives YWJj with CR LF, 6 characters in a size of 7.
  EXPECT_EQ(buffer.data() + size - 1, end) << "announced size wrong";
  EXPECT_EQ('\0', *end);
  EXPECT_EQ(std::string(8, '\x5A'), std::string(buffer.data() + size, 8))
      << "write past the announced size";
  return std::string(buffer.data(), end);
}

struct base64_case {
  const char* catches;
  std::string body;
  const char* expected;
};

TEST(Base64, EncodesTableCases) {
  // The zero bytes need the explicit length 4, as a string built from the bare literal would stop
  // at the first NUL. FB EF BE splits into four groups of six bits, each 111110 or 62, hence
  // "++++".
  const base64_case cases[] = {
      {"empty body gives text", "", ""},
      {"one-byte group padding", "a", "YQ==\r\n"},
      {"two-byte group padding", "ab", "YWI=\r\n"},
      {"full group", "abc", "YWJj\r\n"},
      {"high bit taken as a sign", "\xFF", "/w==\r\n"},
      {"RFC 4648 vector foob", "foob", "Zm9vYg==\r\n"},
      {"RFC 4648 vector fooba", "fooba", "Zm9vYmE=\r\n"},
      {"RFC 4648 vector foobar", "foobar", "Zm9vYmFy\r\n"},
      {"zero bytes skipped", std::string("\0\0\0\0", 4), "AAAAAA==\r\n"},
      {"62 and 63 swapped", "\xFB\xEF\xBE", "++++\r\n"},
      {"63 wrong", "\xFF\xFF\xFF", "////\r\n"},
  };
  for (const base64_case& c : cases) {
    EXPECT_EQ(c.expected, encode(c.body)) << c.catches;
  }
}

// Full lines take 54 bytes through the 8-byte loads; lengths around the line
// and around each pair of groups must cut lines in the right places.
TEST(Base64, CutsLinesOf54Bytes) {
  for (size_t size = 0; size <= 170; ++size) {
    std::string body = random_body(size, static_cast<unsigned>(size));
    std::string text = encode(body);
    size_t full_lines = size / 54;
    size_t last = size % 54;
    std::string expected_shape;
    for (size_t i = 0; i < full_lines; ++i) {
      expected_shape += std::string(72, '.') + "\r\n";
    }
    // Groups round up: 1 byte left gives (1 + 2) / 3 * 4 = 4 characters, 53 give 72. With nothing
    // left there is no further line, so 54 bytes end after one CR LF.
    if (last > 0) {
      expected_shape += std::string((last + 2) / 3 * 4, '.') + "\r\n";
    }
    std::string shape = text;
    for (char& c : shape) {
      if (c != '\r' && c != '\n') {
        c = '.';
      }
    }
    ASSERT_EQ(expected_shape, shape) << "size " << size;
  }
}

// The unbroken form that SMTP AUTH sends, and its decoding: the RFC 4648
// vectors both ways, then what a server's challenge may hold.
TEST(Base64Text, EncodesAndDecodesTheRfcVectors) {
  const char* const vectors[][2] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    std::string plain = v[0];
    std::vector<char> out(base64_text_size(plain.size()) + 1, '\x5A');
    char* end = base64_encode_text(plain.data(), plain.size(), out.data());
    EXPECT_EQ(v[1], std::string(out.data(), end)) << plain;
    EXPECT_EQ(out.data() + base64_text_size(plain.size()) - 1, end) << plain;
    EXPECT_EQ('\x5A', out.back()) << "write past the announced size";
    std::string text = v[1];
    // Three bytes for four characters is an upper bound, padding included; the extra byte keeps
    // the vector from being empty for the empty text.
    std::vector<char> decoded(text.size() * 3 / 4 + 1);
    size_t size = 0;
    EXPECT_EQ(
        0, base64_decode_text(text.data(), text.size(), decoded.data(), &size))
        << text;
    EXPECT_EQ(plain, std::string(decoded.data(), size)) << text;
  }
}

TEST(Base64Text, LongTextIsNeverBroken) {
  std::string plain(300, 'x');
  std::vector<char> out(base64_text_size(plain.size()));
  base64_encode_text(plain.data(), plain.size(), out.data());
  // The buffer starts zeroed and the text ends before its last byte, so it can be read up to the
  // NUL.
  EXPECT_EQ(std::string::npos, std::string(out.data()).find('\n'))
      << "an AUTH line broken like a MIME body";
}

TEST(Base64Text, RefusesWhatIsNotBase64) {
  const char* const bad[] = {
      "Zm9v!",
      "Zm=9v",
      "Zm9v\r\n",
      "Zm 9v",
  };
  for (const char* text : bad) {
    char out[16];
    size_t size = 0;
    EXPECT_NE(0, base64_decode_text(text, strlen(text), out, &size)) << text;
  }
  char out[16];
  size_t size = 0;
  EXPECT_EQ(0, base64_decode_text("Zm9vYg", 6, out, &size))
      << "padding is optional";
  EXPECT_EQ("foob", std::string(out, size));
}

// The last split piece must be empty, which proves the closing CR LF; the slice leaves out that
// piece and the last text line, which may be short. A failed assert ends Python with a nonzero
// status.
const char base64_decoder[] =
    "import base64, sys\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "lines = data.split(b'\\r\\n')\n"
    "assert lines[-1] == b'', 'last line not ended with CR LF'\n"
    "assert all(len(l) == 72 for l in lines[:-2]), 'short inner line'\n"
    "open(sys.argv[2], 'wb').write(base64.b64decode(b''.join(lines),"
    " validate=True))\n";

TEST(Base64, RoundTripsThroughPythonBase64) {
  const std::string bodies[] = {random_body(1000000, 3), text_body(100000, 4),
                                random_body(54, 5), random_body(55, 6),
                                random_body(53, 7)};
  for (const std::string& body : bodies) {
    std::string decoded;
    int status = run_python_decoder(base64_decoder, encode(body), &decoded);
    if (status == python_missing) {
      GTEST_SKIP() << VINTREL_PYTHON " not found";
    }
    ASSERT_EQ(0, status) << "size " << body.size();
    // Compared as a bool, so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(body == decoded) << "size " << body.size();
  }
}

}  // namespace
