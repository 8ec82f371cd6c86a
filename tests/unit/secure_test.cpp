#include "smtp/secure.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "smtp/auth.h"
#include "smtp/envelope.h"
#include "smtp/reply.h"
#include "smtp/session.h"
#include "tests/unit/debug_capture.h"
#include "tests/unit/fake_gensock.h"
#include "tests/unit/stdout_capture.h"

namespace {

const char secret[] = "s3cret!";
const char greeting[] = "220 mail.test ready\r\n";
const char envelope_replies[] = "250 ok\r\n250 ok\r\n354 go\r\n";
const char envelope_wire[] = "MAIL From:<me>\r\nRCPT To: <a>\r\nDATA\r\n";

// How a row secures its session.
struct secured {
  bool implicit_tls;
  bool starttls;
  const char* user;
  bool xoauth2;
};

struct dialogue_case {
  const char* catches;
  secured security;
  int tls_status;       // what the TLS start gives
  std::string replies;  // after the greeting
  std::string wire;     // what the client sends
  int result;
  const char* printed;
};

const std::string ehlo_starttls =
    "250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n";
const std::string after_tls = "220 go ahead\r\n";
const std::string ehlo_plain = "250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n";

const dialogue_case dialogue_cases[] = {
    {"STARTTLS dialogue or AUTH PLAIN wrong",
     {false, true, "u", false},
     0,
     ehlo_starttls + after_tls + ehlo_plain + "235 ok\r\n" + envelope_replies,
     std::string(
         "EHLO h\r\nSTARTTLS\r\nEHLO h\r\nAUTH PLAIN AHUAczNjcmV0IQ==\r\n") +
         envelope_wire,
     0,
     ""},
    {"what was offered in clear still believed after TLS",
     {false, true, "u", false},
     0,
     "250-mail.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n" + after_tls +
         "250-mail.test\r\n250 AUTH LOGIN\r\n334 VXNlcm5hbWU6\r\n334 "
         "UGFzc3dvcmQ6\r\n"
         "235 ok\r\n" +
         envelope_replies,
     std::string("EHLO h\r\nSTARTTLS\r\nEHLO h\r\nAUTH LOGIN\r\ndQ==\r\n"
                 "czNjcmV0IQ==\r\n") +
         envelope_wire,
     0,
     ""},
    {"TLS alone says HELO or asks for STARTTLS",
     {true, false, nullptr, false},
     0,
     "250 mail.test\r\n" + std::string(envelope_replies),
     std::string("EHLO h\r\n") + envelope_wire,
     0,
     ""},
    {"XOAUTH2 message wrong",
     {true, false, "u", true},
     0,
     "250-mail.test\r\n250 AUTH XOAUTH2 PLAIN\r\n235 ok\r\n" +
         std::string(envelope_replies),
     std::string("EHLO h\r\nAUTH XOAUTH2 "
                 "dXNlcj11AWF1dGg9QmVhcmVyIHMzY3JldCEBAQ==\r\n") +
         envelope_wire,
     0,
     ""},
    {"refused token not answered, or its reason not shown",
     {true, false, "u", true},
     0,
     "250-mail.test\r\n250 AUTH XOAUTH2\r\n334 eyJzdGF0dXMiOiI0MDEifQ==\r\n"
     "535 5.7.8 no\r\n221 bye\r\n",
     "EHLO h\r\nAUTH XOAUTH2 dXNlcj11AWF1dGg9QmVhcmVyIHMzY3JldCEBAQ==\r\n"
     "\r\nQUIT\r\n",
     smtp_auth_failed,
     "Authentication failed: the server refused the token: "
     "{\"status\":\"401\"}\n"},
    {"refused password taken as a login",
     {true, false, "u", false},
     0,
     "250-mail.test\r\n250 AUTH PLAIN\r\n535 5.7.8 bad \x01 password\r\n221 "
     "bye\r\n",
     "EHLO h\r\nAUTH PLAIN AHUAczNjcmV0IQ==\r\nQUIT\r\n",
     smtp_auth_failed,
     "Authentication failed: the server refused the login: "
     "535 5.7.8 bad ? password\n"},
    {"a server still asking not told the exchange is cancelled",
     {true, false, "u", false},
     0,
     "250-mail.test\r\n250 AUTH PLAIN\r\n334 \r\n501 cancelled\r\n221 bye\r\n",
     "EHLO h\r\nAUTH PLAIN AHUAczNjcmV0IQ==\r\n*\r\nQUIT\r\n",
     smtp_auth_failed,
     "Authentication failed: the server refused the login: 334 \n"},
    {"a login tried with no mechanism in common",
     {true, false, "u", false},
     0,
     "250-mail.test\r\n250 AUTH CRAM-MD5\r\n221 bye\r\n",
     "EHLO h\r\nQUIT\r\n",
     smtp_auth_failed,
     "Authentication failed: the server offers neither AUTH PLAIN nor AUTH "
     "LOGIN\n"},
    {"XOAUTH2 tried where it is not offered",
     {false, true, "u", true},
     0,
     ehlo_starttls + after_tls + ehlo_plain + "221 bye\r\n",
     "EHLO h\r\nSTARTTLS\r\nEHLO h\r\nQUIT\r\n",
     smtp_auth_failed,
     "Authentication failed: the server does not offer AUTH XOAUTH2\n"},
    {"clear text taken without STARTTLS",
     {false, true, nullptr, false},
     0,
     "250-mail.test\r\n250 AUTH PLAIN\r\n221 bye\r\n",
     "EHLO h\r\nQUIT\r\n",
     smtp_tls_failed,
     "TLS could not be set up: the server does not offer STARTTLS\n"},
    {"STARTTLS refusal ignored",
     {false, true, nullptr, false},
     0,
     ehlo_starttls + "454 4.7.0 not now\r\n221 bye\r\n",
     "EHLO h\r\nSTARTTLS\r\nQUIT\r\n",
     smtp_tls_failed,
     "TLS could not be set up: the server answered STARTTLS with: "
     "454 4.7.0 not now\n"},
    {"a failed handshake followed by more words in clear",
     {false, true, "u", false},
     GS_TLS_FAILED,
     ehlo_starttls + after_tls,
     "EHLO h\r\nSTARTTLS\r\n",
     smtp_tls_failed,
     "TLS could not be set up: certificate refused: certificate has "
     "expired\n"},
    {"EHLO refusal not ending a STARTTLS session",
     {false, true, nullptr, false},
     0,
     "502 no EHLO\r\n221 bye\r\n",
     "EHLO h\r\nQUIT\r\n",
     smtp_failed,
     "SMTP server error\nServer said: 502 no EHLO\n"},
    {"EHLO refusal falling back to HELO before a login",
     {true, false, "u", false},
     0,
     "500 what\r\n221 bye\r\n",
     "EHLO h\r\nQUIT\r\n",
     smtp_failed,
     "SMTP server error\nServer said: 500 what\n"},
    {"TLS alone not falling back to HELO when EHLO is refused",
     {true, false, nullptr, false},
     0,
     "502 5.5.1 no EHLO\r\n250 mail.test\r\n" + std::string(envelope_replies),
     std::string("EHLO h\r\nHELO h\r\n") + envelope_wire,
     0,
     ""},
    {"a 4xx to EHLO taken as a refusal of EHLO",
     {true, false, nullptr, false},
     0,
     "421 4.3.2 busy\r\n221 bye\r\n",
     "EHLO h\r\nQUIT\r\n",
     smtp_failed,
     "SMTP server error\nServer said: 421 4.3.2 busy\n"},
};

class SecureSession : public fake_gensock_test {};

TEST_F(SecureSession, CarriesEachDialogue) {
  for (const dialogue_case& c : dialogue_cases) {
    restart();
    smtp_security security;
    security.implicit_tls = c.security.implicit_tls;
    security.starttls = c.security.starttls;
    security.auth_user = c.security.user;
    security.xoauth2 = c.security.xoauth2;
    security.secret = secret;
    security.secret_length = strlen(secret);
    session_.security = &security;
    session_.host = "mail.test";
    fake_.tls_status = c.tls_status;
    fake_.replies = greeting + c.replies;
    debug_lines().clear();
    stdout_capture out;
    EXPECT_EQ(c.result, send_smtp_envelope(&session_, "me", "a", "h"))
        << c.catches;
    EXPECT_EQ(c.wire, fake_.wire) << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
    EXPECT_EQ(c.result == 0 ? 0 : 1, fake_.close_count) << c.catches;
    for (const std::string& line : debug_lines()) {
      EXPECT_EQ(std::string::npos, line.find(secret)) << c.catches;
      EXPECT_EQ(std::string::npos, line.find("czNjcmV0")) << c.catches;
    }
  }
}

TEST_F(SecureSession, TlsStartsBeforeTheGreetingOnlyWhenImplicit) {
  for (bool implicit : {true, false}) {
    restart();
    smtp_security security;
    security.implicit_tls = implicit;
    security.starttls = !implicit;
    security.ca_file = "/ca.pem";
    session_.security = &security;
    session_.host = "mail.test";
    fake_.replies =
        std::string(greeting) +
        (implicit ? "250 ok\r\n" : ehlo_starttls + after_tls + "250 ok\r\n") +
        envelope_replies;
    EXPECT_EQ(0, send_smtp_envelope(&session_, "me", "a", "h"));
    std::vector<std::string> expected = {"start_tls mail.test /ca.pem verify",
                                         "put_data EHLO h\r\n"};
    if (!implicit) {
      expected = {"put_data EHLO h\r\n", "put_data STARTTLS\r\n",
                  "start_tls mail.test /ca.pem verify", "put_data EHLO h\r\n"};
    }
    ASSERT_LE(expected.size(), fake_.calls.size());
    EXPECT_EQ(expected,
              std::vector<std::string>(fake_.calls.begin(),
                                       fake_.calls.begin() + expected.size()))
        << (implicit ? "implicit" : "STARTTLS");
  }
}

TEST_F(SecureSession, LoginIsLoggedWithoutTheSecret) {
  smtp_security security;
  security.implicit_tls = true;
  security.auth_user = "u";
  security.secret = secret;
  security.secret_length = strlen(secret);
  session_.security = &security;
  fake_.replies = std::string(greeting) +
                  "250-mail.test\r\n250 AUTH PLAIN\r\n235 ok\r\n" +
                  envelope_replies;
  debug_lines().clear();
  EXPECT_EQ(0, send_smtp_envelope(&session_, "me", "a", "h"));
  std::vector<std::string> lines = debug_lines();
  EXPECT_NE(lines.end(),
            std::find(lines.begin(), lines.end(), "smtp: AUTH PLAIN ****"));
}

struct port_case {
  const char* catches;
  bool implicit_tls;
  const char* user;  // -auth; null: none
  const char* server;
  const char* connect;  // the call made
};

const port_case port_cases[] = {
    {"TLS from the first byte not on 465", true, nullptr, "mail.test",
     "connect mail.test 465"},
    {"a given port not taken with TLS", true, nullptr, "mail.test:2465",
     "connect mail.test 2465"},
    {"STARTTLS without a login moved off the smtp service", false, nullptr,
     "mail.test", "connect mail.test smtp"},
    {"a login not sent to the submission port", false, "u", "mail.test",
     "connect mail.test 587"},
    {"a login with TLS from the first byte not on 465", true, "u", "mail.test",
     "connect mail.test 465"},
    {"a given port not taken for a login", false, "u", "mail.test:25",
     "connect mail.test 25"},
};

TEST_F(SecureSession, ConnectsToThePortOfItsSecurity) {
  for (const port_case& c : port_cases) {
    restart();
    smtp_security security;
    security.implicit_tls = c.implicit_tls;
    security.starttls = !c.implicit_tls;
    security.auth_user = c.user;
    session_.security = &security;
    EXPECT_EQ(0, connect_smtp_server(c.server, &session_)) << c.catches;
    ASSERT_FALSE(fake_.calls.empty()) << c.catches;
    EXPECT_EQ(c.connect, fake_.calls[0]) << c.catches;
    EXPECT_EQ("mail.test", session_.host) << c.catches;
  }
  EXPECT_STREQ("smtp", default_smtp_service(nullptr));
}

// A run that asked for more than plain SMTP learns where it tried.
TEST_F(SecureSession, RefusedConnectionNamesHostAndPort) {
  smtp_security security;
  security.starttls = true;
  security.auth_user = "u";
  const struct {
    const char* server;
    const char* printed;
  } cases[] = {
      {"mail.test", "Server tried: mail.test port 587\n"},
      {"[2001:db8::25]:2525", "Server tried: [2001:db8::25] port 2525\n"},
  };
  for (const auto& c : cases) {
    restart();
    session_.security = &security;
    fake_.connect_statuses = {GS_CONNECTION_REFUSED};
    stdout_capture out;
    EXPECT_EQ(-1, connect_smtp_server(c.server, &session_));
    EXPECT_EQ(
        std::string("Error: Mail server refused connection.\n") + c.printed,
        out.text());
  }
}

struct challenge_case {
  const char* catches;
  const char* line;
  int result;
  const char* text;
};

const challenge_case challenge_cases[] = {
    {"XOAUTH2 reason not decoded", "334 eyJzdGF0dXMiOiI0MDEifQ==", 0,
     "{\"status\":\"401\"}"},
    {"an empty challenge refused", "334 ", 0, ""},
    {"control bytes shown raw", "334 AAFh", 0, "??a"},
    {"another code taken as a challenge", "235 eyJ9", 1, ""},
    {"a challenge without its space taken", "334eyJ9", 1, ""},
    {"text that is not base64 shown as decoded", "334 not base64!", 1, ""},
};

TEST(AuthChallenge, DecodesItsText) {
  for (const challenge_case& c : challenge_cases) {
    char out[64] = "untouched";
    EXPECT_EQ(c.result,
              decode_auth_challenge(c.line, strlen(c.line), out, sizeof out))
        << c.catches;
    EXPECT_STREQ(c.text, out) << c.catches;
  }
  char small[4];
  EXPECT_EQ(0, decode_auth_challenge("334 eyJzdGF0dXMiOiI0MDEifQ==", 28, small,
                                     sizeof small));
  EXPECT_STREQ("{\"s", small) << "the text not cut to its buffer";
}

}  // namespace
