/*
 * Checks the uuencoder against exact outputs, line lengths, a no-space rule and an independent
 * decoder. The tests go through encode(), which also checks the announced size and the bytes
 * behind the buffer, so an overrun shows up in whichever test causes it. The last test hands the
 * text to a Python script and skips itself where Python is missing.
 */
#include "encoders/uuencode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/python_decoder.h"
#include "tests/unit/sample_bodies.h"

namespace {

// Encodes from an input of exactly its own size on the heap, so that a
// sanitizer build sees any read past it, into a buffer of exactly the
// announced size followed by guard bytes.
std::string encode(const std::string& body, const char* file_name) {
  std::unique_ptr<char[]> input(new char[body.size()]);
  body.copy(input.get(), body.size());
  const size_t size = uuencode_encoded_size(body.size(), file_name);
  std::vector<char> buffer(size + 8, '\x5A');
  char* end =
      uuencode_block(input.get(), body.size(), file_name, buffer.data());
  // The announced size includes the closing NUL and the returned pointer points at that NUL, hence
  // size - 1.
  EXPECT_EQ(buffer.data() + size - 1, end) << "announced size wrong";
  EXPECT_EQ('\0', *end);
  EXPECT_EQ(std::string(8, '\x5A'), std::string(buffer.data() + size, 8))
      << "write past the announced size";
  return std::string(buffer.data(), end);
}

struct uu_case {
  // Names the fault that a failing case reveals, not the expected behaviour.
  const char* catches;
  std::string body;
  const char* file_name;
  std::string expected;
};

TEST(Uuencode, EncodesTableCases) {
  // "cat" splits into the sextets 24, 54, 5, 52; adding 32 to each gives "8V%T", and "#" is 32 + 3
  // bytes. A zero sextet becomes "`" instead of a space.
  const uu_case cases[] = {
      {"worked example cat", "cat", "cat.txt",
       "begin 644 cat.txt\r\n#8V%T\r\n`\r\nend\r\n"},
      {"partial group not padded to 4 characters", "a", "a",
       "begin 644 a\r\n!80``\r\n`\r\nend\r\n"},
      {"empty body framing", "", "empty", "begin 644 empty\r\n`\r\nend\r\n"},
      {"zero sextet written as a space", std::string(3, '\0'), "z",
       "begin 644 z\r\n#````\r\n`\r\nend\r\n"},
      {"Windows path in the begin line", "cat", "D:\\data\\report.bin",
       "begin 644 report.bin\r\n#8V%T\r\n`\r\nend\r\n"},
      {"63 sextet wrong", "\xFF\xFF\xFF", "f",
       "begin 644 f\r\n#____\r\n`\r\nend\r\n"},
  };
  for (const uu_case& c : cases) {
    EXPECT_EQ(c.expected, encode(c.body, c.file_name)) << c.catches;
  }
}

TEST(Uuencode, CutsLinesOf45Bytes) {
  const struct {
    size_t size;
    // A length character is 32 plus the line's byte count: 91 bytes make lines of 45, 45 and 1, so
    // "MM!".
    std::string first_chars;  // the length characters, line by line
  } cases[] = {
      {44, "L"}, {45, "M"}, {46, "M!"}, {90, "MM"}, {91, "MM!"}, {47, "M\""},
  };
  for (const auto& c : cases) {
    std::string text = encode(random_body(c.size, 9), "f");
    std::string lengths;
    size_t start = text.find("\r\n") + 2;
    for (;;) {
      size_t end = text.find("\r\n", start);
      std::string line = text.substr(start, end - start);
      if (line == "`") {
        break;
      }
      size_t bytes = static_cast<size_t>(line[0] - 32);
      // Every started group of 3 bytes takes 4 characters: 45 bytes give 1 + 60, a single byte
      // gives 1 + 4.
      EXPECT_EQ(1 + (bytes + 2) / 3 * 4, line.size()) << "size " << c.size;
      lengths += line[0];
      start = end + 2;
    }
    EXPECT_EQ(c.first_chars, lengths) << "size " << c.size;
  }
}

TEST(Uuencode, NeverWritesASpace) {
  std::string text = encode(random_body(100000, 10), "f");
  // The search starts behind "begin 644 ", whose 10 characters hold the only spaces allowed.
  EXPECT_EQ(std::string::npos, text.find(' ', 10));
}

const char uu_decoder[] =
    "import binascii, sys\n"
    "lines = open(sys.argv[1], 'rb').read().split(b'\\r\\n')\n"
    "assert lines[0] == b'begin 644 body.bin', lines[0]\n"
    "assert lines[-3:] == [b'`', b'end', b''], lines[-3:]\n"
    "data = b''.join(binascii.a2b_uu(l) for l in lines[1:-3])\n"
    "open(sys.argv[2], 'wb').write(data)\n";

TEST(Uuencode, RoundTripsThroughPythonBinascii) {
  const std::string bodies[] = {random_body(1000000, 11), text_body(100000, 12),
                                random_body(45, 13), random_body(46, 14),
                                random_body(1, 15)};
  for (const std::string& body : bodies) {
    std::string decoded;
    int status =
        run_python_decoder(uu_decoder, encode(body, "dir\\body.bin"), &decoded);
    if (status == python_missing) {
      GTEST_SKIP() << VINTREL_PYTHON " not found";
    }
    ASSERT_EQ(0, status) << "size " << body.size();
    // EXPECT_EQ would print both bodies on a mismatch, up to a million bytes each.
    EXPECT_TRUE(body == decoded) << "size " << body.size();
  }
}

}  // namespace
