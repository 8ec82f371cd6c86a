#include "encoders/quoted_printable.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/unit/python_decoder.h"
#include "tests/unit/sample_bodies.h"

namespace {

// The byte-at-a-time form, as a caller appending each result would use it.
std::string encode_by_char(const std::string& body, int* out_column) {
  std::string text;
  int column = 0;
  for (char c : body) {
    char scratch[8];
    memset(scratch, 'Z', sizeof scratch);
    int length =
        qp_encode_char(static_cast<unsigned char>(c), &column, scratch);
    EXPECT_LE(length, 6);
    EXPECT_EQ(static_cast<size_t>(length), strlen(scratch));
    text.append(scratch, static_cast<size_t>(length));
  }
  *out_column = column;
  return text;
}

// The whole-buffer form, into a buffer of exactly the promised bound
// followed by guard bytes that must stay untouched.
std::string encode_block(const std::string& body) {
  const size_t bound = qp_encoded_bound(body.size());
  const size_t guard = 16;
  std::vector<char> buffer(bound + guard, '\x5A');
  char* end = qp_encode_block(body.data(), body.size(), buffer.data());
  EXPECT_EQ('\0', *end);
  EXPECT_LT(static_cast<size_t>(end - buffer.data()), bound);
  for (size_t i = bound; i < bound + guard; ++i) {
    EXPECT_EQ('\x5A', buffer[i]) << "write past the bound at " << i - bound;
  }
  return std::string(buffer.data(), end);
}

std::string repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) {
    result += text;
  }
  return result;
}

struct qp_case {
  const char* catches;
  std::string body;
  std::string expected;
  int column;  // the column count after the last byte
};

const std::vector<qp_case>& qp_cases() {
  static const std::vector<qp_case> cases = {
      {"plain letters altered", "abc", "abc", 3},
      {"'=', tab, space, 8-bit byte or line ends mishandled",
       "a=b\r\nc\td \xE9\n", "a=3Db\r\nc=09d=20=E9\r\n", 0},
      {"soft break missing at 72 columns", std::string(80, 'x'),
       std::string(72, 'x') + "=\r\n" + std::string(8, 'x'), 8},
      {"escaped bytes counted as one column", std::string(30, '\xFF'),
       repeat("=FF", 24) + "=\r\n" + repeat("=FF", 6), 18},
      {"soft break not put before the hard one on a 72-character line",
       std::string(72, 'y') + "\n", std::string(72, 'y') + "=\r\n\r\n", 0},
      {"line end added to a body without one", "last", "last", 4},
      {"zero byte dropped or taken as the end", std::string("a\0b", 3), "a=00b",
       5},
      {"printable edges 33 and 126 escaped, or 32 and 127 not", " !~\x7F",
       "=20!~=7F", 8},
      {"CR counted as a column", std::string(71, 'z') + "\r" + "w",
       std::string(71, 'z') + "w=\r\n", 0},
      {"lone CR kept, or a CR LF line end doubled", "p\rq\r\nr", "pq\r\nr", 1},
      {"escape split by the soft break at column 71",
       std::string(71, 'k') + "=", std::string(71, 'k') + "=3D=\r\n", 0},
      {"empty body gives text", "", "", 0},
  };
  return cases;
}

TEST(QuotedPrintable, EncodesTableCasesByteByByte) {
  for (const qp_case& c : qp_cases()) {
    int column = -1;
    EXPECT_EQ(c.expected, encode_by_char(c.body, &column)) << c.catches;
    EXPECT_EQ(c.column, column) << c.catches;
  }
}

TEST(QuotedPrintable, EncodesTableCasesAsBlock) {
  for (const qp_case& c : qp_cases()) {
    EXPECT_EQ(c.expected, encode_block(c.body)) << c.catches;
  }
}

TEST(QuotedPrintable, CarriageReturnLeavesColumnAlone) {
  int column = 40;
  char out[8];
  EXPECT_EQ(0, qp_encode_char('\r', &column, out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(40, column);
}

// The block form switches between a fast path and an exact one by the room
// left; every length across that switch must give the per-byte text.
TEST(QuotedPrintable, BlockMatchesByteByByteForAllShapes) {
  std::vector<std::string> bodies;
  for (size_t size = 0; size < 400; size += 7) {
    bodies.push_back(random_body(size, static_cast<unsigned>(size)));
    bodies.push_back(text_body(size, static_cast<unsigned>(size)));
    bodies.push_back(std::string(size, '\xA0'));
  }
  bodies.push_back(random_body(200000, 1));
  bodies.push_back(text_body(200000, 2));
  // Text that shrinks to nothing after a long run of escapes: the room left
  // stays large while the output nears the bound.
  bodies.push_back(std::string(5000, '\x01') + std::string(5000, '\r'));
  bodies.push_back(std::string(5000, '\r') + std::string(5000, 'a'));
  for (const std::string& body : bodies) {
    int column = 0;
    EXPECT_EQ(encode_by_char(body, &column), encode_block(body))
        << "size " << body.size();
  }
}

// Bytes that all need escaping reach the bound exactly, so the buffer size
// given to the message text is tight.
TEST(QuotedPrintable, AllEscapedBodyFillsTheBound) {
  for (size_t size : {24u, 47u, 48u, 49u, 200000u}) {
    std::string body(size, '\xFE');
    EXPECT_EQ(qp_encoded_bound(size) - 1, encode_block(body).size())
        << "size " << size;
  }
  // The worked figure: 200,000 bytes above 126 give 624,999 characters.
  EXPECT_EQ(624999u, encode_block(std::string(200000, '\xC8')).size());
}

const char quopri_decoder[] =
    "import quopri, sys\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "open(sys.argv[2], 'wb').write(quopri.decodestring(data))\n";

// What a receiver gets back: CRs are dropped and every LF is a CR LF.
std::string expected_decoding(const std::string& body) {
  std::string text;
  for (char c : body) {
    if (c == '\n') {
      text += "\r\n";
    } else if (c != '\r') {
      text += c;
    }
  }
  return text;
}

TEST(QuotedPrintable, RoundTripsThroughPythonQuopri) {
  const std::string bodies[] = {
      random_body(100000, 7), text_body(100000, 8),
      std::string(72, 'y') + "\n" + std::string(73, 'y') + " \t"};
  for (const std::string& body : bodies) {
    std::string encoded = encode_block(body);
    size_t start = 0;
    while (start < encoded.size()) {
      size_t end = encoded.find("\r\n", start);
      if (end == std::string::npos) {
        end = encoded.size();
      }
      ASSERT_LE(end - start, 76u) << "line longer than RFC 2045 allows";
      start = end + 2;
    }
    std::string decoded;
    int status = run_python_decoder(quopri_decoder, encoded, &decoded);
    if (status == python_missing) {
      GTEST_SKIP() << VINTREL_PYTHON " not found";
    }
    ASSERT_EQ(0, status);
    EXPECT_TRUE(expected_decoding(body) == decoded)
        << "decoded body differs, size " << body.size();
  }
}

}  // namespace
