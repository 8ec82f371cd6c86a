#include "frontend/message.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "encoders/base64.h"
#include "encoders/quoted_printable.h"
#include "encoders/uuencode.h"

namespace {

// The sizes where the encoders' lines and groups break: around a group of
// 3, a quoted-printable soft break (24 widest bytes), a uuencode line (45)
// and a base64 line (54).
const size_t sizes[] = {0,  1,  2,  3,  4,  23, 24,  25,  44,  45,  46,
                        53, 54, 55, 89, 90, 91, 107, 108, 109, 1000};
const size_t header_length = 300;

size_t text_size(body_encoding encoding, size_t body_size, const char* name) {
  size_t size = 0;
  EXPECT_EQ(0,
            message_text_size(encoding, body_size, header_length, name, &size));
  return size;
}

// Each encoder's real output, with its zero, must fit exactly where the size
// says; a size too small writes past the buffer, one too large wastes it.
TEST(MessageTextSize, HoldsWhatEachEncoderWrites) {
  const char* name = "C:\\data\\report.bin";
  for (size_t n : sizes) {
    // Bytes that quoted-printable writes widest: "=XX" each.
    std::string body(n, '\xFF');
    std::string out(4 * n + 256, '\0');
    size_t base64 = base64_encode_block(body.data(), n, &out[0]) - &out[0];
    EXPECT_EQ(header_length + base64 + 1,
              text_size(body_encoding::base64, n, name))
        << "base64, " << n << " bytes";
    size_t uu = uuencode_block(body.data(), n, name, &out[0]) - &out[0];
    EXPECT_EQ(header_length + uu + 1,
              text_size(body_encoding::uuencode, n, name))
        << "uuencode, " << n << " bytes";
    size_t qp = qp_encode_block(body.data(), n, &out[0]) - &out[0];
    EXPECT_LE(header_length + qp + 1,
              text_size(body_encoding::quoted_printable, n, name))
        << "quoted-printable, " << n << " bytes";
    // A plain body is read in place and followed by zero bytes.
    EXPECT_GT(text_size(body_encoding::none, n, name), header_length + n)
        << "plain, " << n << " bytes";
  }
}

TEST(MessageTextSize, RefusesABodyOf4GiBOrMore) {
  size_t size = 1;
  EXPECT_NE(0, message_text_size(body_encoding::none, uint64_t{1} << 32, 10,
                                 "f", &size));
  EXPECT_EQ(0u, size);
}

}  // namespace
