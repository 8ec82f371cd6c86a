// The SMTP client over real sockets, against a scripted server on
// 127.0.0.1.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "base/output.h"
#include "smtp/envelope.h"
#include "smtp/reply.h"
#include "smtp/session.h"
#include "smtp/transmit.h"
#include "socket/connection.h"
#include "socket/gensock.h"
#include "tests/unit/fake_gensock.h"
#include "tests/unit/loopback_server.h"

namespace {

// A test that talks to the server scripts its side first, then calls start(), then runs the client
// through prepare(). The name is read when prepare() is called, so a test may replace server_name_
// before that.
class SmtpLoopback : public testing::Test {
 protected:
  void SetUp() override {
    // Quiet mode is process-wide and would suppress the error texts compared below.
    set_quiet(false);
    ASSERT_TRUE(server_.ok());
    server_name_ = std::string("127.0.0.1:") + server_.port_text();
  }
  int prepare() {
    return prepare_smtp_message(server_name_.c_str(), "me@test", "you@test",
                                "helo.test", &session_);
  }

  // Scripts the server's side of greeting, HELO, MAIL, one RCPT and DATA.
  void script_envelope() {
    // The hyphen in "220-" says that another line follows, so the client must read on to "220
    // ready" before it sends HELO. Each receive_line() then takes one of the four lines of
    // envelope_wire.
    server_.send("220-loopback\r\n220 ready\r\n")
        .receive_line()
        .send("250 hello\r\n")
        .receive_line()
        .send("250 ok\r\n")
        .receive_line()
        .send("250 ok\r\n")
        .receive_line()
        .send("354 go ahead\r\n");
  }

  loopback_server server_;
  std::string server_name_;
  smtp_session session_{bound_socket_entries(), network_limits()};
};

const char envelope_wire[] =
    "HELO helo.test\r\n"
    "MAIL From:<me@test>\r\n"
    "RCPT To: <you@test>\r\n"
    "DATA\r\n";

TEST_F(SmtpLoopback, CompleteSessionArrivesByteForByte) {
  script_envelope();
  // The body's dotted lines go on after their dots, so the pattern first matches at the real end
  // of the text.
  server_.receive_until("\r\n.\r\n")
      .send("250 queued\r\n")
      .receive_line()
      .send("221 bye\r\n")
      .receive_to_end();
  server_.start();

  // Over 512 bytes, so the send buffer fills and goes out more than once.
  std::string body;
  for (int i = 0; i < 40; ++i) {
    body += "line " + std::to_string(i) + "\n.dotted\r\n";
  }
  std::string text = "Subject: t\r\n\r\n" + body;
  std::string wire_body;
  for (int i = 0; i < 40; ++i) {
    wire_body += "line " + std::to_string(i) + "\r\n..dotted\r\n";
  }
  stdout_capture out;
  ASSERT_EQ(0, prepare());
  ASSERT_EQ(0, send_whole_text(&session_, text.c_str()));
  EXPECT_EQ(0, finish_smtp_message(&session_));
  EXPECT_EQ(0, close_smtp_socket(&session_));
  ASSERT_TRUE(server_.finish());
  // The body already ends in a line break, so the end mark adds just ".\r\n", with no empty line
  // before it.
  EXPECT_EQ(std::string(envelope_wire) + "Subject: t\r\n\r\n" + wire_body +
                ".\r\nQUIT\r\n",
            server_.received());
  EXPECT_TRUE(server_.peer_closed());
  EXPECT_EQ("", out.text());
}

TEST_F(SmtpLoopback, DropInTheMiddleOfTheTextEndsTheSession) {
  script_envelope();
  server_.receive(1000).reset();
  server_.start();

  // 4194304 bytes, far more than the 1000 the server reads before it resets, so the connection
  // breaks with text still to send.
  std::string text = "Subject: t\r\n\r\n" + std::string(4 << 20, 'x');
  stdout_capture out;
  ASSERT_EQ(0, prepare());
  EXPECT_EQ(smtp_failed, send_whole_text(&session_, text.c_str()));
  EXPECT_EQ(nullptr, session_.conn);
  std::string printed = out.text();
  EXPECT_EQ(0u, printed.find("Error: Connection to mailserver was dropped."
                             "Message not accepted by server\n"))
      << printed;
  ASSERT_TRUE(server_.finish());
}

TEST_F(SmtpLoopback, SilentServerTimesOut) {
  // Must be set before prepare(), which does the waiting. Two waits run out, for the answers to
  // HELO and to QUIT, hence the timeout text appears twice.
  session_.limits.wait_ms = 200;
  // It reads what comes but never answers.
  server_.send("220 ready\r\n").receive_line().receive_line().receive_to_end();
  server_.start();

  stdout_capture out;
  EXPECT_EQ(smtp_failed, prepare());
  EXPECT_EQ(
      "Error: Wait a bit (possible timeout).SMTP server error\n"
      "Error: Wait a bit (possible timeout).",
      out.text());
  EXPECT_EQ(nullptr, session_.conn);
  ASSERT_TRUE(server_.finish());
  EXPECT_EQ("HELO helo.test\r\nQUIT\r\n", server_.received());
  EXPECT_TRUE(server_.peer_closed());
}

TEST_F(SmtpLoopback, RefusedConnectionIsReported) {
  server_name_ = "127.0.0.1:" + std::to_string(loopback_server::unused_port());
  stdout_capture out;
  EXPECT_EQ(smtp_failed, prepare());
  EXPECT_EQ("Error: Mail server refused connection.", out.text());
}

}  // namespace
