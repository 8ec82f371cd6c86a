#include "frontend/message/message.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encoders/base64.h"
#include "encoders/quoted_printable.h"
#include "encoders/uuencode.h"
#include "frontend/message/status.h"
#include "frontend/settings.h"
#include "smtp/transmit.h"
#include "tests/unit/fake_gensock.h"
#include "tests/unit/sample_bodies.h"

namespace {

// A header block that shows which encoding it was composed for. Under
// -penguin the body's own first lines continue the header block.
std::string test_header(bool penguin, body_encoding encoding) {
  return "Subject: s\r\nTo: a@x.test\r\nX-Body: " +
         std::to_string(static_cast<int>(encoding)) + "\r\n" +
         (penguin ? "" : "\r\n");
}

int compose_test_header(const run_settings& settings, const body_facts& facts,
                        const clock_reading& now, char* out, size_t* out_length,
                        header_refusal* out_refusal) {
  (void)now;
  (void)out_refusal;
  std::string head =
      test_header(settings.penguin, body_sent_as(settings, facts));
  memcpy(out, head.c_str(), head.size() + 1);
  *out_length = head.size();
  return 0;
}

// A line of more than 998 octets between line ends (CR or LF), found the
// slow way.
bool has_long_line(const std::string& text) {
  size_t run = 0;
  for (char c : text) {
    run = c == '\r' || c == '\n' ? 0 : run + 1;
    if (run > 998) {
      return true;
    }
  }
  return false;
}

struct body_case {
  const char* what;
  std::string data;
};

// What breaks a walk or an encoder that loses its state at a chunk
// boundary: line ends, dots and CR CR LF everywhere, lines and groups of
// every length, an empty line far into the body, zero bytes.
std::vector<body_case> body_cases() {
  std::string own_header = "X-A: 1\r\r\n continued\r\n" +
                           std::string(5000, 'h') + "\r\r\n" +
                           "X-B: 2\r\n\r\nbody\r\r\nline\r\n.dot\r\n";
  return {
      {"empty", ""},
      {"one byte", "a"},
      {"lines, dots and CRs", "a\r\n.b\n..c\rd\r\r\ne\r\r\rf\n\n.\r\n"},
      {"body beginning with its own empty line", "\r\n.x\r\r\ny\r\n"},
      {"own header lines, the empty line after 5000 bytes", own_header},
      {"no empty line at all", "X-A: 1\r\r\n 2\r\n" + text_body(9000, 3)},
      {"mail-like text", text_body(6000, 1)},
      {"every byte value, zero bytes too", random_body(3000, 2)},
      {"line and group sizes", std::string(45 * 54 + 1, '\xE9')},
      {"more than the default chunk", text_body(body_chunk_size + 4000, 4)},
      {"binary, more than the default chunk",
       random_body(body_chunk_size + 3001, 5)},
      {"one zero byte, past the first chunk",
       text_body(body_chunk_size + 4000, 6) + std::string(1, '\0') + "end"},
      {"lines of 998 octets and their line ends",
       std::string(998, 'a') + "\r\n" + std::string(998, 'b') + "\n" +
           std::string(998, 'c') + "\r" + std::string(998, 'd')},
      {"a line of 1500 octets, past the first chunk",
       text_body(body_chunk_size + 100, 7) + std::string(1500, 'x') + "\n."},
  };
}

const size_t chunk_sizes[] = {1, 7, 4096, body_chunk_size};

const body_encoding encodings[] = {
    body_encoding::none, body_encoding::quoted_printable, body_encoding::base64,
    body_encoding::uuencode};

// The message text as the whole-text path built it: the header block and
// the body encoded in one block, or the plain body.
std::string whole_text(const std::string& head, const std::string& body,
                       body_encoding encoding, const std::string& name) {
  std::string out(4 * body.size() + name.size() + 256, '\0');
  char* place = &out[0];
  char* end = place;
  switch (encoding) {
    case body_encoding::none:
      return head + body;
    case body_encoding::quoted_printable:
      end = qp_encode_block(body.data(), body.size(), place);
      break;
    case body_encoding::base64:
      end = base64_encode_block(body.data(), body.size(), place);
      break;
    case body_encoding::uuencode:
      end = uuencode_block(body.data(), body.size(), name.c_str(), place);
      break;
  }
  return head + out.substr(0, end - place);
}

class StreamedMessage : public fake_gensock_test {
 protected:
  void SetUp() override {
    fake_gensock_test::SetUp();
    set_quiet(true);
    std::mt19937_64 generator{std::random_device{}()};
    path_ = (std::filesystem::temp_directory_path() /
             ("vintrel-body-" + std::to_string(generator())))
                .string();
  }
  void TearDown() override {
    remove(path_.c_str());
    set_quiet(false);
  }
  void write_body(const std::string& data) {
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
    ASSERT_EQ(0, fclose(f));
  }
  // The wire of the text after DATA, as the whole-text path sends it.
  std::string whole_wire(const std::string& text) {
    restart();
    EXPECT_EQ(0, transmit_whole_text(&session_, text.c_str()));
    return fake_.buffered;
  }
  std::string path_;
};

// The streamed message goes out byte for byte as the whole-text path sent
// it, for every body, encoding, header block and chunk size. A plain body
// holding a zero byte is refused while it is taken in, before the run
// connects, however it is read; one with a line too long for mail goes
// quoted-printable with its own header block, or under -penguin is
// refused.
TEST_F(StreamedMessage, WireEqualsTheWholeTextPath) {
  for (const body_case& body : body_cases()) {
    write_body(body.data);
    bool zero_byte = body.data.find('\0') != std::string::npos;
    for (body_encoding encoding : encodings) {
      bool long_lines = encoding == body_encoding::none && !zero_byte &&
                        has_long_line(body.data);
      body_encoding sent_as =
          long_lines ? body_encoding::quoted_printable : encoding;
      for (bool penguin : {false, true}) {
        std::string head = test_header(penguin, sent_as);
        std::string expected =
            whole_wire(whole_text(head, body.data, sent_as, path_));
        for (size_t chunk : chunk_sizes) {
          if (chunk == 1 && body.data.size() > 10000) {
            continue;  // a read per byte of a large body adds nothing
          }
          restart();
          run_settings settings;
          snprintf(settings.smtp_server, sizeof settings.smtp_server, "h");
          snprintf(settings.sender, sizeof settings.sender, "me@x.test");
          settings.encoding = encoding;
          settings.penguin = penguin;
          settings.body_file_name = path_.c_str();
          const char* what = body.what;
          outgoing_message message(settings, compose_test_header, chunk);
          if (encoding == body_encoding::none &&
              (zero_byte || (long_lines && penguin))) {
            EXPECT_EQ(message_read_failed, message.prepare())
                << what << ", chunk " << chunk;
            continue;
          }
          ASSERT_EQ(0, message.prepare()) << what << ", chunk " << chunk;
          EXPECT_EQ(0, transmit_text(&session_, message.source()))
              << what << ", chunk " << chunk;
          EXPECT_TRUE(fake_.buffered == expected)
              << what << ", encoding " << static_cast<int>(encoding)
              << (penguin ? ", -penguin" : "") << ", chunk " << chunk;
        }
      }
    }
  }
}

// The length the deadline is reckoned from, taken from the size the body
// file states and the encoders' sizes, is the length of the text that goes
// out: exactly for a plain, base64 or uuencoded body, at least for
// quoted-printable, whose longest form it gives.
TEST_F(StreamedMessage, TextLengthIsTheLengthOfTheText) {
  const std::string bodies[] = {"", "a", text_body(5000, 8),
                                std::string(45 * 54 + 1, '\xE9')};
  for (const std::string& data : bodies) {
    write_body(data);
    for (body_encoding encoding : encodings) {
      run_settings settings;
      settings.encoding = encoding;
      settings.body_file_name = path_.c_str();
      outgoing_message message(settings, compose_test_header, 4096);
      ASSERT_EQ(0, message.prepare());
      uint64_t stated = message.text_length();
      text_source source = message.source();
      uint64_t sent = 0;
      const char* piece = nullptr;
      size_t length = 0;
      do {
        ASSERT_EQ(0, source.next_piece(source.context, &piece, &length));
        sent += length;
      } while (length > 0);
      if (encoding == body_encoding::quoted_printable) {
        EXPECT_GE(stated, sent) << "quoted-printable, " << data.size();
      } else {
        EXPECT_EQ(stated, sent)
            << static_cast<int>(encoding) << ", " << data.size();
      }
    }
  }
}

}  // namespace
