// Arbitrary message texts through the transmission walk, whole and cut into
// pieces of every size the program uses (the same wire each time). On the wire
// every CR and LF must stand in a CR LF pair, CR LF "." CR LF must appear only
// as the end-of-data line, and undoing the dot-stuffing (RFC 5321, section
// 4.5.2) must give the text with CR CR LF removed from the header block and
// every line end (a run of CRs, an LF, or a run of CRs and an LF) made one
// CR LF. Input: two bytes giving where a send fails (0 for never), then the
// text up to its first zero byte. A failed send must stop the walk with the
// wire a prefix of the whole one, and no flush after it.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "smtp/transmit.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// CR CR LF before the first CR LF CR LF joins two header lines: it goes.
std::string without_header_breaks(const std::string& text) {
  size_t header_end = text.find("\r\n\r\n");
  if (header_end == std::string::npos) {
    header_end = 0;
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i < header_end && text.compare(i, 3, "\r\r\n") == 0) {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string with_crlf_line_ends(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r') {
      while (i < text.size() && text[i] == '\r') {
        ++i;
      }
      if (i < text.size() && text[i] == '\n') {
        ++i;
      }
      out += "\r\n";
    } else if (text[i] == '\n') {
      ++i;
      out += "\r\n";
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Removes the dot added in front of every line that begins with one, the
// first line excepted: the text's very first byte is never doubled.
std::string unstuffed(const std::string& wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '.' && i >= 2 && wire[i - 1] == '\n' &&
        wire[i - 2] == '\r') {
      fuzz_check(i + 1 < wire.size() && wire[i + 1] == '.',
                 "a line begins with a single dot");
      ++i;
    }
    out += wire[i];
  }
  return out;
}

// The text in pieces of `piece` bytes, its header end as the whole-text
// path finds it.
struct pieces {
  const std::string* text;
  size_t piece;
  size_t given = 0;

  static int next(void* context, const char** out_data, size_t* out_length) {
    pieces* self = static_cast<pieces*>(context);
    size_t left = self->text->size() - self->given;
    *out_length = left < self->piece ? left : self->piece;
    *out_data = self->text->data() + self->given;
    self->given += *out_length;
    return 0;
  }
};

// The whole text as one piece, its header end at its first CR LF CR LF.
text_source whole_source(const std::string* text) {
  static pieces whole;
  whole = {text, text->size() + 1};
  size_t header_end = text->find("\r\n\r\n");
  return {pieces::next, &whole,
          header_end == std::string::npos ? 0 : header_end};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  size_t fail_at = data[0] | data[1] << 8;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  text = text.substr(0, strlen(text.c_str()));

  fuzz_server server;
  smtp_session session = fuzz_session(&server);
  int status = transmit_text(&session, whole_source(&text));
  fuzz_check(status == 0 && server.flushes == 1, "transmission failed");
  const std::string wire = server.buffered;

  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r') {
      fuzz_check(i + 1 < wire.size() && wire[i + 1] == '\n', "a bare CR");
    } else if (wire[i] == '\n') {
      fuzz_check(i > 0 && wire[i - 1] == '\r', "a bare LF");
    }
  }
  size_t end_line = wire.find("\r\n.\r\n");
  fuzz_check(end_line != std::string::npos && end_line + 5 == wire.size(),
             "CR LF . CR LF before the end, or no end-of-data line");
  std::string expected = with_crlf_line_ends(without_header_breaks(text));
  std::string body = wire.substr(0, wire.size() - 3);  // ".\r\n" off
  if (expected.size() < 2 ||
      expected.compare(expected.size() - 2, 2, "\r\n") != 0) {
    expected += "\r\n";  // the end-of-data line's own CR LF ends the text
  }
  fuzz_check(unstuffed(body) == expected,
             "unstuffed wire differs from the text with CR LF line ends");

  size_t header_end = text.find("\r\n\r\n");
  for (size_t piece : fuzz_piece_sizes) {
    fuzz_server streamed;
    smtp_session streamed_session = fuzz_session(&streamed);
    pieces cut = {&text, piece};
    text_source source = {pieces::next, &cut,
                          header_end == std::string::npos ? 0 : header_end};
    fuzz_check(transmit_text(&streamed_session, source) == 0 &&
                   streamed.buffered == wire,
               "the text sent in pieces differs from the whole text's wire");
  }

  if (fail_at != 0 && fail_at <= wire.size()) {
    fuzz_server failing;
    smtp_session failing_session = fuzz_session(&failing);
    failing.buffered_limit = fail_at - 1;
    status = transmit_text(&failing_session, whole_source(&text));
    fuzz_check(status != 0, "a failed send was not reported");
    fuzz_check(failing.flushes == 0, "flushed after a failed send");
    fuzz_check(wire.compare(0, failing.buffered.size(), failing.buffered) == 0,
               "the wire before a failed send differs");
  }
  return 0;
}
