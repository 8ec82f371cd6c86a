/*
 * Checks what a session shows to a trace callback. watch() hooks keep_line to the session,
 * keep_line turns each call into one marked entry of seen_, and the tests compare the entries
 * after feeding server lines through fake_.replies. A test that does not call watch() must leave
 * seen_ empty.
 */
#include "smtp/trace.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "smtp/auth.h"
#include "smtp/extensions.h"
#include "smtp/reply.h"
#include "tests/unit/fake_gensock.h"

namespace {

// What a watcher of the session saw, one entry per line: "C: ", "S: " or
// "* " and the text.
struct seen_lines {
  std::vector<std::string> lines;
};

void keep_line(trace_kind kind, const char* text, size_t length,
               void* context) {
  const char* mark = kind == trace_kind::client   ? "C: "
                     : kind == trace_kind::server ? "S: "
                                                  : "* ";
  // The context is the seen_lines that watch() paired with the callback. The text is copied by its
  // length, so it needs no NUL and may change after the call.
  static_cast<seen_lines*>(context)->lines.push_back(mark +
                                                     std::string(text, length));
}

class SmtpTrace : public fake_gensock_test {
 protected:
  void watch() {
    // trace_ is a member, not a local, because the session is given only its address.
    trace_ = {keep_line, &seen_};
    session_.trace = &trace_;
  }
  seen_lines seen_;
  smtp_trace trace_ = {};
};

TEST_F(SmtpTrace, ShowsEachLineSentAndRead) {
  watch();
  fake_.replies = "250-first\r\n250 last\r\n";
  const char batch[] = "MAIL From:<a>\r\nRCPT To: <b>\r\nDATA\r\n";
  // Three commands go out in one call and must still give three entries, each without its CR LF.
  EXPECT_EQ(0, put_smtp_line(&session_, batch, strlen(batch)));
  smtp_reply reply;
  EXPECT_EQ(250, read_smtp_reply(&session_, &reply, nullptr, nullptr));
  EXPECT_EQ(
      (std::vector<std::string>{"C: MAIL From:<a>", "C: RCPT To: <b>",
                                "C: DATA", "S: 250-first", "S: 250 last"}),
      seen_.lines)
      << "a batch of commands not split into its lines";
}

TEST_F(SmtpTrace, NobodyWatchingChangesNothing) {
  fake_.replies = "250 ok\r\n";
  EXPECT_EQ(0, put_smtp_line(&session_, "NOOP\r\n", 6));
  EXPECT_EQ(250, get_smtp_reply(&session_));
  EXPECT_EQ("NOOP\r\n", fake_.wire);
  EXPECT_TRUE(seen_.lines.empty());
}

// The secret, and the base64 that carries it, never reach the watcher.
TEST_F(SmtpTrace, LoginLinesShowNoSecret) {
  const char secret[] = "s3cret!";
  // With AUTH PLAIN the secret travels on the command line itself, so only the argument is masked.
  // With AUTH LOGIN the user name and the secret are lines of their own and are replaced whole.
  // The server's lines appear as they came.
  const struct {
    const char* catches;
    const char* offered;
    const char* replies;
    std::vector<std::string> expected;
  } cases[] = {
      {"AUTH PLAIN shown with its secret",
       "250 AUTH PLAIN\r\n",
       "235 ok\r\n",
       {"C: AUTH PLAIN ****", "S: 235 ok"}},
      {"AUTH LOGIN shown with its secret",
       "250 AUTH LOGIN\r\n",
       "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 ok\r\n",
       {"C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: (user name)",
        "S: 334 UGFzc3dvcmQ6", "C: ****", "S: 235 ok"}},
  };
  for (const auto& c : cases) {
    restart();
    // Emptied so that each row is compared with its own entries only.
    seen_ = seen_lines();
    watch();
    smtp_security security;
    security.implicit_tls = true;
    security.auth_user = "u";
    security.secret = secret;
    security.secret_length = strlen(secret);
    session_.security = &security;
    smtp_extensions offered;
    // The length leaves out the CR LF: of the 16 bytes in the first row's line, 14 are passed.
    note_ehlo_line(c.offered, strlen(c.offered) - 2, false, &offered);
    fake_.replies = c.replies;
    EXPECT_EQ(0, authenticate(&session_, offered)) << c.catches;
    EXPECT_EQ(c.expected, seen_.lines) << c.catches;
    EXPECT_EQ(nullptr, session_.secret_shown) << c.catches;
  }
}

}  // namespace
