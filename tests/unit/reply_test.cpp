/*
 * Feeds scripted server bytes to the SMTP reply reader through a fake gensock and checks the code,
 * the bytes consumed, the last line kept, the lines handed to a callback and the text printed.
 * `fake_` holds the input and records what is sent. The tests that loop over a table call
 * restart() before setting up each row, so that no row builds on the one before. A stdout_capture
 * has to exist before the call whose output it is to catch.
 */
#include "smtp/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "socket/status.h"
#include "tests/unit/fake_gensock.h"

namespace {

class SmtpReply : public fake_gensock_test {};

struct reply_case {
  const char* catches;  // the fault this row would expose
  std::string replies;  // what the server sends
  int code;             // the code get_smtp_reply gives
  size_t used;          // bytes of `replies` read for the one reply
};

// With a four-character prefix and CR LF this makes a line of 301 bytes, longer than the 255
// characters kept of a last line. It must stay above the tables that use it, since objects at this
// level are initialized in order of definition.
const std::string long_text(295, 'x');

// `used` counts line ends too: the first row is 11 + 12 + 10 = 33 bytes. A '-' marks a
// continuation only as the fourth character, so "2-" is a complete reply with code 2.
const reply_case reply_cases[] = {
    {"continuation lines not read through",
     "250-first\r\n250-second\r\n250 last\r\n", 250, 33},
    {"code taken from the first line, not the last", "220-hello\r\n554 no\r\n",
     554, 19},
    {"a bare code line misread", "250\r\n354 x\r\n", 250, 5},
    {"a 3-byte line taken as a continuation", "25\n354 x\r\n", 25, 3},
    {"a short line with '-' read as continuing", "2-\n354 x\r\n", 2, 3},
    {"a line starting with a letter not given 0", "abc\r\n", 0, 5},
    {"a lone CR taken as a line end", "250 a\r354 b\r\n250 c\r\n", 250, 13},
    {"leading space and sign not allowed", " +251 x\r\n", 251, 9},
    {"an overlong last line not read to its LF",
     "250 " + long_text + "\r\n354 next\r\n", 250, 301},
    {"an overlong continuation line not read to its LF",
     "250-" + long_text + "\r\n221 bye\r\n", 221, 310},
};

TEST_F(SmtpReply, TakesTheCodeOfTheLastLine) {
  for (const reply_case& c : reply_cases) {
    restart();
    fake_.replies = c.replies;
    stdout_capture out;
    EXPECT_EQ(c.code, get_smtp_reply(&session_)) << c.catches;
    // Reading too far would swallow the start of the next reply, and stopping early would leave a
    // tail to be taken for one.
    EXPECT_EQ(c.used, fake_.read_position) << c.catches;
    EXPECT_EQ("", out.text()) << c.catches;
  }
}

// A hostile server must not hold the client with a reply without end.
TEST_F(SmtpReply, EndlessRepliesFailAtTheirLimits) {
  std::string lines_100;
  // 99 continuation lines, so one more line makes the 100 that are still accepted.
  for (int i = 0; i < 99; ++i) {
    lines_100 += "220-more\r\n";
  }
  // Both limits are tested on each side. The second row's final line would be the 101st. The line
  // limit counts the line end: 4 + 4090 + 2 is 4096 bytes and passes, and one more 'x' fails.
  const struct {
    const char* catches;
    std::string replies;
    int code;
  } cases[] = {
      {"a reply of 100 lines refused", lines_100 + "220 ok\r\n", 220},
      {"101 continuation lines read on", lines_100 + "220-more\r\n220 ok\r\n",
       -1},
      {"a line of 4096 bytes refused", "250 " + std::string(4090, 'x') + "\r\n",
       250},
      {"a line past 4096 bytes read on",
       "250 " + std::string(4091, 'x') + "\r\n", -1},
  };
  for (const auto& c : cases) {
    restart();
    fake_.replies = c.replies;
    stdout_capture out;
    EXPECT_EQ(c.code, get_smtp_reply(&session_)) << c.catches;
    EXPECT_EQ("", out.text()) << c.catches;
  }
}

TEST_F(SmtpReply, NextReplyStartsAfterAnOverlongLine) {
  // The first line is 406 bytes long. If its tail were left unread, the second call would not
  // begin at the 354 line.
  fake_.replies = "250-" + std::string(400, 'y') + "\r\n250 ok\r\n354 go\r\n";
  EXPECT_EQ(250, get_smtp_reply(&session_));
  EXPECT_EQ(354, get_smtp_reply(&session_));
}

struct last_line_case {
  const char* catches;
  std::string replies;
  std::string last_line;  // as kept, without its line end
};

// A CR is dropped only as part of the line end, so the one inside "250 a\rb" stays. The overlong
// line has 299 characters without its line end, and the first 255 are kept.
const last_line_case last_line_cases[] = {
    {"a continuation line kept instead of the last",
     "550-first\r\n550 5.1.1 <a@x>: no such user\r\n",
     "550 5.1.1 <a@x>: no such user"},
    {"a bare LF line end kept", "25\n", "25"},
    {"a lone CR inside the line dropped", "250 a\rb\r\n", "250 a\rb"},
    {"an empty line misread", "\r\n", ""},
    {"an overlong line not cut to the buffer", "250 " + long_text + "\r\n",
     ("250 " + long_text).substr(0, 255)},
};

TEST_F(SmtpReply, KeepsTheLastLineWithoutItsLineEnd) {
  for (const last_line_case& c : last_line_cases) {
    restart();
    fake_.replies = c.replies;
    smtp_reply reply;
    read_smtp_reply(&session_, &reply, nullptr, nullptr);
    EXPECT_EQ(c.last_line, reply.last_line) << c.catches;
  }
}

TEST_F(SmtpReply, HandsEveryLineToTheHandler) {
  fake_.replies = "250-mail.test\r\n250-SIZE 1000\r\n250 HELP\r\n221 x\r\n";
  std::vector<std::string> lines;
  smtp_reply reply;
  EXPECT_EQ(250,
            read_smtp_reply(
                &session_, &reply,
                [](const char* line, size_t length, void* context) {
                  // The lambda captures nothing, so the vector reaches it through `context`. The
                  // string is built from pointer and length, without relying on a terminator.
                  static_cast<std::vector<std::string>*>(context)->emplace_back(
                      line, length);
                },
                &lines));
  // The last line is handed over as well, but the 221 line belongs to the next reply and must not
  // appear.
  EXPECT_EQ(
      std::vector<std::string>({"250-mail.test", "250-SIZE 1000", "250 HELP"}),
      lines);
}

struct shown_case {
  const char* catches;
  std::string replies;
  std::string printed;
};

// Each control character or byte above 127 becomes one '?', so the escape sequence loses its first
// byte and leaves a harmless "[2J". The cut to 200 counts the server's line with its code, not the
// words put before it.
const shown_case shown_cases[] = {
    {"the server's words not shown",
     "550-5.1.1 first\r\n550 5.1.1 <a@x>: Recipient address rejected\r\n",
     "Server said: 550 5.1.1 <a@x>: Recipient address rejected\n"},
    {"control characters passed to the terminal or page",
     "554 a\tb\x1b[2J\x7f\r\n", "Server said: 554 a?b?[2J?\n"},
    {"bytes above 127 passed raw", "554 caf\xe9\r\n",
     "Server said: 554 caf?\n"},
    {"a long reply not cut to 200 characters", "554 " + long_text + "\r\n",
     "Server said: " + ("554 " + long_text).substr(0, 200) + "\n"},
    {"a line without a code not shown", "go away\r\n",
     "Server said: go away\n"},
    {"a failed read shown as a reply", "", ""},
};

TEST_F(SmtpReply, ShowsTheLastLineSafely) {
  for (const shown_case& c : shown_cases) {
    restart();
    fake_.replies = c.replies;
    smtp_reply reply;
    {
      stdout_capture quiet_read;  // a failed read prints its status here
      read_smtp_reply(&session_, &reply, nullptr, nullptr);
    }
    // Starts once the block above has ended the first capture, so it sees only what
    // print_server_reply writes.
    stdout_capture out;
    print_server_reply(reply);
    EXPECT_EQ(c.printed, out.text()) << c.catches;
    set_quiet(true);
    print_server_reply(reply);
    set_quiet(false);
    // The same text is expected again, because the quiet call must have added nothing.
    EXPECT_EQ(c.printed, out.text()) << "printed under quiet: " << c.catches;
  }
}

struct read_failure_case {
  const char* catches;
  const char* replies;
  int status;
  const char* printed;
};

// Each of these replies stops before a last line is complete: in mid-line, before the first byte,
// or after a line whose '-' promises another.
const read_failure_case read_failure_cases[] = {
    {"a drop mid-line not reported", "250-part", GS_CONNECTION_DROPPED,
     "Error: Connection to mailserver was dropped."},
    {"a silent server not reported as a time-out", "", GS_TRY_LATER,
     "Error: Wait a bit (possible timeout)."},
    {"a drop between continuation lines not reported", "250-a\r\n",
     GS_RECEIVE_FAILED, "Error: Error reading socket."},
};

TEST_F(SmtpReply, ReadFailureIsReportedOnceAndGivesMinusOne) {
  for (const read_failure_case& c : read_failure_cases) {
    restart();
    fake_.replies = c.replies;
    fake_.read_failure = c.status;
    stdout_capture out;
    EXPECT_EQ(-1, get_smtp_reply(&session_)) << c.catches;
    // Equality rather than a search, so a message printed twice fails too.
    EXPECT_EQ(c.printed, out.text()) << c.catches;
  }
}

TEST_F(SmtpReply, QuietReadFailurePrintsNothing) {
  set_quiet(true);
  stdout_capture out;
  // No reply is set up, so the fake runs dry at once and the read fails.
  EXPECT_EQ(-1, get_smtp_reply(&session_));
  EXPECT_EQ("", out.text());
}

TEST_F(SmtpReply, PutLineSendsExactlyTheBytesGiven) {
  // The length of 6 ends before the 'x', which shows that the length decides what is sent and not
  // the string's terminator.
  EXPECT_EQ(0, put_smtp_line(&session_, "NOOP\r\nx", 6));
  EXPECT_EQ("NOOP\r\n", fake_.wire);
  EXPECT_EQ(std::vector<std::string>({"put_data NOOP\r\n"}), fake_.calls);
}

TEST_F(SmtpReply, PutLineFailureIsReported) {
  fake_.put_data_status = GS_SEND_FAILED;
  stdout_capture out;
  EXPECT_EQ(-1, put_smtp_line(&session_, "DATA\r\n", 6));
  EXPECT_EQ("Error: Error sending data.", out.text());
}

}  // namespace
