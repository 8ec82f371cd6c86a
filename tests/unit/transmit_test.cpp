#include "smtp/transmit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "socket/status.h"
#include "tests/unit/fake_gensock.h"

namespace {

class SmtpTransmit : public fake_gensock_test {};

// A text handed out in pieces of `piece` bytes; the source fails instead of
// giving piece number `fail_at` (counted from 0) when that is set.
struct pieces {
  std::string text;
  size_t piece;
  size_t header_end;
  size_t fail_at = SIZE_MAX;
  size_t given = 0;
  size_t count = 0;

  static int next(void* context, const char** out_data, size_t* out_length) {
    pieces* self = static_cast<pieces*>(context);
    if (self->count++ == self->fail_at) {
      return 1;
    }
    size_t left = self->text.size() - self->given;
    *out_length = left < self->piece ? left : self->piece;
    *out_data = self->text.data() + self->given;
    self->given += *out_length;
    return 0;
  }
  text_source source() { return text_source{next, this, header_end}; }
};

// Text of a NUL-terminated string, its header end where the whole-text path
// finds it.
pieces cut(const std::string& text, size_t piece) {
  size_t header_end = text.find("\r\n\r\n");
  return pieces{text, piece, header_end == std::string::npos ? 0 : header_end};
}

// Every boundary, odd ones, and pieces larger than most texts.
const size_t piece_sizes[] = {1, 2, 3, 7, 4096};

struct wire_case {
  const char* catches;  // the fault this row would expose
  const char* text;     // the message text
  const char* wire;     // what the server receives, end-of-data included
};

// "H: v\r\n\r\n" is a header block; rows without it have no header end.
const wire_case wire_cases[] = {
    // Dots.
    {"a body line's leading dot not doubled", "H: v\r\n\r\nA\r\n.b\r\n",
     "H: v\r\n\r\nA\r\n..b\r\n.\r\n"},
    {"two leading dots not made three", "H: v\r\n\r\n..b\r\n",
     "H: v\r\n\r\n...b\r\n.\r\n"},
    {"a dot inside a line doubled", "H: v\r\n\r\na.b. c\r\n",
     "H: v\r\n\r\na.b. c\r\n.\r\n"},
    {"a lone-dot body line ends the data early", "H: v\r\n\r\n.\r\nafter\r\n",
     "H: v\r\n\r\n..\r\nafter\r\n.\r\n"},
    {"the first body byte not taken as a line start", "H: v\r\n\r\n.b",
     "H: v\r\n\r\n..b\r\n.\r\n"},
    {"the text's very first byte doubled", ".H: v\r\n\r\nb",
     ".H: v\r\n\r\nb\r\n.\r\n"},
    // End of data.
    {"CR LF ending followed by a second line end", "H: v\r\n\r\nb\r\n",
     "H: v\r\n\r\nb\r\n.\r\n"},
    {"a text without a line end at its end not closed", "H: v\r\n\r\nb",
     "H: v\r\n\r\nb\r\n.\r\n"},
    {"a final bare LF left without its CR", "H: v\r\n\r\nb\n",
     "H: v\r\n\r\nb\r\n.\r\n"},
    {"a final bare CR left without its LF", "H: v\r\n\r\nb\r",
     "H: v\r\n\r\nb\r\n.\r\n"},
    {"a final run of CRs not collapsed", "H: v\r\n\r\nb\r\r\r",
     "H: v\r\n\r\nb\r\n.\r\n"},
    // Line ends in the body.
    {"a bare LF sent bare", "H: v\r\n\r\na\nb\n\nc",
     "H: v\r\n\r\na\r\nb\r\n\r\nc\r\n.\r\n"},
    {"a dot after a bare LF not doubled", "H: v\r\n\r\na\n.b",
     "H: v\r\n\r\na\r\n..b\r\n.\r\n"},
    {"a bare CR sent bare", "H: v\r\n\r\na\rb", "H: v\r\n\r\na\r\nb\r\n.\r\n"},
    {"a dot after a bare CR not doubled (data ends early on lax servers)",
     "H: v\r\n\r\na\r.\r\nQUIT\r\n", "H: v\r\n\r\na\r\n..\r\nQUIT\r\n.\r\n"},
    {"CR CR LF in the body dropped or sent with two CRs",
     "H: v\r\n\r\na\r\r\nb", "H: v\r\n\r\na\r\nb\r\n.\r\n"},
    {"a run of CRs before a letter not collapsed", "H: v\r\n\r\na\r\r\rb",
     "H: v\r\n\r\na\r\nb\r\n.\r\n"},
    {"LF CR taken as one line end", "H: v\r\n\r\na\n\rb",
     "H: v\r\n\r\na\r\n\r\nb\r\n.\r\n"},
    // The header rule.
    {"CR CR LF in the header not removed", "A: 1\r\r\n 2\r\n\r\nb",
     "A: 1 2\r\n\r\nb\r\n.\r\n"},
    {"CR CR LF just before the header end not removed", "A: 1\r\r\n\r\nb\r\n",
     "A: 1\r\nb\r\n.\r\n"},
    {"the header rule applied with no header end", "A: 1\r\r\nb",
     "A: 1\r\nb\r\n.\r\n"},
    {"the header rule applied after the header end",
     "H: v\r\n\r\na\r\r\nb\r\n\r\nc", "H: v\r\n\r\na\r\nb\r\n\r\nc\r\n.\r\n"},
    {"a dot doubled where a removed line end joined header lines",
     "A: 1\r\r\n.2\r\n\r\nb", "A: 1.2\r\n\r\nb\r\n.\r\n"},
    {"a dot not doubled after a line end and a removed CR CR LF",
     "A: 1\r\n\r\r\n.2\r\n\r\nb", "A: 1\r\n..2\r\n\r\nb\r\n.\r\n"},
    {"a CR left bare when CR CR LF follows it in the header",
     "A: 1\r\r\r\nB: 2\r\n\r\nb", "A: 1\r\nB: 2\r\n\r\nb\r\n.\r\n"},
    {"an empty line made inside the header around a removed CR CR LF",
     "A: 1\r\r\r\n\nB: 2\r\n\r\nb", "A: 1\r\nB: 2\r\n\r\nb\r\n.\r\n"},
    {"a bare LF in the header sent bare", "A: 1\nB: 2\r\n\r\nb",
     "A: 1\r\nB: 2\r\n\r\nb\r\n.\r\n"},
};

TEST_F(SmtpTransmit, SendsEveryLineEndAsCrLfAndStuffsDots) {
  for (const wire_case& c : wire_cases) {
    restart();
    EXPECT_EQ(0, transmit_whole_text(&session_, c.text)) << c.catches;
    EXPECT_EQ(c.wire, fake_.wire) << c.catches;
    EXPECT_EQ(std::vector<std::string>({"buffered", "flush"}), fake_.calls)
        << c.catches;
    // The walk carries its state across pieces: the same wire however the
    // text is cut, also inside CR CR LF and around the header end.
    for (size_t size : piece_sizes) {
      restart();
      pieces text = cut(c.text, size);
      EXPECT_EQ(0, transmit_text(&session_, text.source()));
      EXPECT_EQ(c.wire, fake_.wire) << c.catches << ", pieces of " << size;
    }
  }
}

// The header end comes from the source, not from a search of the first
// piece: with -penguin the empty line may stand far into the body.
TEST_F(SmtpTransmit, HeaderRuleHoldsUpToAHeaderEndInALaterPiece) {
  std::string text =
      "A: 1\r\r\n 2\r\n" + std::string(5000, 'x') + "\r\r\ny\r\n\r\nb\r\r\nc";
  std::string wire =
      "A: 1 2\r\n" + std::string(5000, 'x') + "y\r\n\r\nb\r\nc\r\n.\r\n";
  for (size_t size : {size_t{1}, size_t{7}, size_t{4096}, text.size()}) {
    restart();
    pieces p = cut(text, size);
    ASSERT_GT(p.header_end, 4096u) << "the header end in the first piece";
    EXPECT_EQ(0, transmit_text(&session_, p.source()));
    EXPECT_EQ(wire, fake_.wire) << "pieces of " << size;
  }
}

TEST_F(SmtpTransmit, LongPlainTextArrivesWhole) {
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    body += "line " + std::to_string(i) + " of plain text\r\n";
  }
  std::string text = "H: v\r\n\r\n" + body;
  EXPECT_EQ(0, transmit_whole_text(&session_, text.c_str()));
  EXPECT_EQ(text + ".\r\n", fake_.wire);
}

// What a server makes of the wire (RFC 5321, section 4.5.2): the data ends
// at the first line that is "." alone; a leading dot of any other line is
// removed. Returns false if the wire holds a bare CR or LF or does not end
// with the end-of-data line.
bool server_view(const std::string& wire, std::string* out) {
  out->clear();
  size_t start = 0;
  for (;;) {
    size_t end = wire.find("\r\n", start);
    if (end == std::string::npos) {
      return false;
    }
    std::string line = wire.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    start = end + 2;
    if (line == ".") {
      return start == wire.size();
    }
    if (!line.empty() && line[0] == '.') {
      line.erase(0, 1);
    }
    *out += line + "\n";
  }
}

// The text as its lines should arrive. CR CR LF before the header end is
// removed first, as if it had never been there; then every LF, every run of
// CRs and every run of CRs followed by LF is one line end.
std::string expected_lines(const std::string& text) {
  size_t header_end = text.find("\r\n\r\n");
  if (header_end == std::string::npos) {
    header_end = 0;
  }
  std::string kept;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i < header_end && text.compare(i, 3, "\r\r\n") == 0) {
      i += 2;
    } else {
      kept += text[i];
    }
  }
  std::string lines;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\r') {
      while (i + 1 < kept.size() && kept[i + 1] == '\r') {
        ++i;
      }
      if (i + 1 < kept.size() && kept[i + 1] == '\n') {
        ++i;
      }
      lines += '\n';
    } else {
      lines += kept[i];
    }
  }
  if (lines.empty() || lines.back() != '\n') {
    lines += '\n';
  }
  return lines;
}

// Random texts of letters, dots, CRs and LFs: the wire never carries a bare
// CR or LF, never ends the data early, and the server reads back the text's
// lines. This is what keeps a body from smuggling commands past DATA.
TEST_F(SmtpTransmit, ServerReadsBackTheLinesOfAnyText) {
  std::mt19937 random(20240611);
  const char alphabet[] = {'a', '.', '\r', '\n'};
  for (int round = 0; round < 3000; ++round) {
    restart();
    std::string text = "H";
    size_t length = random() % 24;
    for (size_t i = 0; i < length; ++i) {
      text += alphabet[random() % 4];
    }
    // Cut at random, so that boundaries fall on every rule's bytes.
    pieces p = cut(text, 1 + random() % 5);
    ASSERT_EQ(0, transmit_text(&session_, p.source()));
    std::string lines;
    ASSERT_TRUE(server_view(fake_.wire, &lines))
        << testing::PrintToString(text) << " -> "
        << testing::PrintToString(fake_.wire);
    ASSERT_EQ(expected_lines(text), lines) << testing::PrintToString(text);
  }
}

TEST_F(SmtpTransmit, StopsAtTheFirstFailedSend) {
  fake_.buffered_limit = 10;
  EXPECT_EQ(GS_CONNECTION_DROPPED,
            transmit_whole_text(&session_, "H: v\r\n\r\n0123456789\r\n"));
  EXPECT_EQ("H: v\r\n\r\n01", fake_.wire);
  EXPECT_EQ(std::vector<std::string>({"buffered"}), fake_.calls);
}

TEST_F(SmtpTransmit, SourceFailureEndsTheTextWithoutEndOfDataOrFlush) {
  for (size_t fail_at : {0, 1, 3}) {
    restart();
    pieces p = cut("H: v\r\n\r\nline\r\n.dot\r\n", 4);
    p.fail_at = fail_at;
    EXPECT_EQ(text_source_failed, transmit_text(&session_, p.source()));
    EXPECT_EQ(p.text.substr(0, 4 * fail_at), fake_.wire) << fail_at;
    EXPECT_EQ(std::string::npos, fake_.wire.find("\r\n.\r\n")) << fail_at;
    EXPECT_EQ(0, std::count(fake_.calls.begin(), fake_.calls.end(), "flush"));
  }
}

TEST_F(SmtpTransmit, UnreadableTextClosesTheConnectionSilently) {
  fake_.replies = "250 queued\r\n221 bye\r\n";
  pieces p = cut("H: v\r\n\r\nbody\r\n", 4);
  p.fail_at = 2;
  stdout_capture out;
  EXPECT_EQ(text_source_failed, send_smtp_text(&session_, p.source()));
  // No QUIT: inside the text it would be one more line of the message.
  EXPECT_EQ(std::vector<std::string>({"buffered", "close"}), fake_.calls);
  EXPECT_EQ("", out.text());
  EXPECT_EQ(nullptr, session_.conn);
  EXPECT_EQ(0u, fake_.read_position) << "a verdict was read";
}

TEST_F(SmtpTransmit, AcceptedMessageLeavesTheSessionOpen) {
  fake_.replies = "250 queued\r\n";
  stdout_capture out;
  EXPECT_EQ(0, send_whole_text(&session_, "H: v\r\n\r\nb\r\n"));
  EXPECT_EQ("", out.text());
  EXPECT_EQ(0, fake_.close_count);
  EXPECT_EQ("H: v\r\n\r\nb\r\n.\r\n", fake_.wire);
}

TEST_F(SmtpTransmit, RefusedMessageQuitsAndClosesOnce) {
  for (const char* verdict : {"251 forwarded", "552 too big"}) {
    restart();
    fake_.replies = std::string(verdict) + "\r\n221 bye\r\n";
    stdout_capture out;
    EXPECT_EQ(smtp_failed, send_whole_text(&session_, "H: v\r\n\r\nb\r\n"))
        << verdict;
    EXPECT_EQ(std::string("Message not accepted by server\nServer said: ") +
                  verdict + "\n",
              out.text())
        << verdict;
    EXPECT_EQ(std::vector<std::string>(
                  {"buffered", "flush", "put_data QUIT\r\n", "close"}),
              fake_.calls)
        << verdict;
  }
}

TEST_F(SmtpTransmit, DropMidTextIsReportedThenQuitIsTried) {
  fake_.buffered_limit = 4;
  fake_.put_data_status = GS_CONNECTION_DROPPED;
  stdout_capture out;
  EXPECT_EQ(smtp_failed, send_whole_text(&session_, "H: v\r\n\r\nbody\r\n"));
  EXPECT_EQ(
      "Error: Connection to mailserver was dropped."
      "Message not accepted by server\n"
      "Error: Connection to mailserver was dropped."
      "Error: Connection to mailserver was dropped.",
      out.text());
  EXPECT_EQ(
      std::vector<std::string>({"buffered", "put_data QUIT\r\n", "close"}),
      fake_.calls);
}

}  // namespace
