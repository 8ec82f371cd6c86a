#include "smtp/session.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "smtp/command.h"
#include "smtp/envelope.h"
#include "smtp/reply.h"
#include "socket/gensock.h"
#include "socket/status.h"
#include "tests/unit/fake_gensock.h"

namespace {

typedef std::vector<std::string> calls;

class SmtpSession : public fake_gensock_test {};

// connect_smtp_server

struct connect_case {
  const char* catches;
  const char* server;
  std::vector<int> statuses;  // of each connect in turn
  int result;
  calls expected;
  const char* printed;
};

const connect_case connect_cases[] = {
    {"port not split off at the colon",
     "mail.test:2525",
     {},
     0,
     {"connect mail.test 2525", "gethostname"},
     ""},
    {"no \"smtp\" service when no port given",
     "mail.test",
     {},
     0,
     {"connect mail.test smtp", "gethostname"},
     ""},
    {"split at a later colon",
     "mail.test:smtp:x",
     {},
     0,
     {"connect mail.test smtp:x", "gethostname"},
     ""},
    {"no fallback to 25 for an unknown \"smtp\" service",
     "mail.test",
     {GS_SERVICE_UNRESOLVED},
     0,
     {"connect mail.test smtp", "connect mail.test 25", "gethostname"},
     ""},
    {"fallback tried although a port was given",
     "mail.test:nosuch",
     {GS_SERVICE_UNRESOLVED},
     -1,
     {"connect mail.test nosuch"},
     "Error: Can't resolve service."},
    {"empty port text taken as no port",
     "mail.test:",
     {GS_SERVICE_UNRESOLVED},
     -1,
     {"connect mail.test "},
     "Error: Can't resolve service."},
    {"failed fallback not reported",
     "mail.test",
     {GS_SERVICE_UNRESOLVED, GS_CONNECTION_REFUSED},
     -1,
     {"connect mail.test smtp", "connect mail.test 25"},
     "Error: Mail server refused connection."},
    {"brackets passed on with the address",
     "[2001:db8::25]:2525",
     {},
     0,
     {"connect 2001:db8::25 2525", "gethostname"},
     ""},
    {"no fallback to 25 after a bracketed address",
     "[::1]",
     {GS_SERVICE_UNRESOLVED},
     0,
     {"connect ::1 smtp", "connect ::1 25", "gethostname"},
     ""},
    {"bare IPv6 address split at a colon and connected",
     "::1:2525",
     {},
     -1,
     {},
     "-server/-install: IPv6 address must be in brackets, as in "
     "[2001:db8::25]:25, nothing sent\n"},
    {"resolver error number lost",
     "nohost.test",
     {11001 - 5000},
     -1,
     {"connect nohost.test smtp"},
     "error 6001 in function 'gensock_connect'"},
};

TEST_F(SmtpSession, ConnectsToHostAndService) {
  for (const connect_case& c : connect_cases) {
    restart();
    fake_.connect_statuses = c.statuses;
    session_.conn = nullptr;
    stdout_capture out;
    EXPECT_EQ(c.result, connect_smtp_server(c.server, &session_)) << c.catches;
    EXPECT_EQ(c.expected, fake_.calls) << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
  }
}

TEST_F(SmtpSession, StoresTheLocalHostName) {
  session_.conn = nullptr;
  fake_.host_name = "client.example";
  EXPECT_EQ(0, connect_smtp_server("mail.test", &session_));
  EXPECT_STREQ("client.example", session_.local_host);
  EXPECT_EQ(fake_handle(), session_.conn);
}

// The connection is held to the limits the session was handed, on the
// fallback to port 25 too.
TEST_F(SmtpSession, ConnectsWithTheLimitsItWasHanded) {
  session_.conn = nullptr;
  session_.limits.wait_ms = 1234;
  session_.limits.deadline_ms = 56789;
  fake_.connect_statuses = {GS_SERVICE_UNRESOLVED};
  EXPECT_EQ(0, connect_smtp_server("mail.test", &session_));
  EXPECT_EQ(2u, fake_.connect_count);
  EXPECT_EQ(1234, fake_.limits_given.wait_ms);
  EXPECT_EQ(56789u, fake_.limits_given.deadline_ms);
}

TEST_F(SmtpSession, HostNameFailureLeavesTheConnectionOpen) {
  session_.conn = nullptr;
  fake_.host_name_status = 10093 - 5000;
  stdout_capture out;
  EXPECT_EQ(-1, connect_smtp_server("mail.test", &session_));
  EXPECT_EQ("error 5093 in function 'gensock_gethostname'", out.text());
  EXPECT_EQ(0, fake_.close_count);
  EXPECT_EQ("", fake_.wire);
  EXPECT_EQ(fake_handle(), session_.conn);
}

// send_smtp_envelope

const char greeting[] = "220-mail.test ready\r\n220 go ahead\r\n";

TEST_F(SmtpSession, CarriesTheEnvelopeUpToData) {
  fake_.replies = std::string(greeting) +
                  "250 hello\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n";
  stdout_capture out;
  EXPECT_EQ(0, send_smtp_envelope(&session_, "me@test", "a@test, b@test",
                                  "helo.test"));
  EXPECT_EQ(
      "HELO helo.test\r\n"
      "MAIL From:<me@test>\r\n"
      "RCPT To: <a@test>\r\n"
      "RCPT To: <b@test>\r\n"
      "DATA\r\n",
      fake_.wire);
  EXPECT_EQ(fake_.replies.size(), fake_.read_position);
  EXPECT_EQ(0, fake_.close_count);
  EXPECT_EQ("", out.text());
}

TEST_F(SmtpSession, SaysTheLocalHostWithoutAHeloName) {
  for (const char* helo : {"", static_cast<const char*>(nullptr)}) {
    restart();
    snprintf(session_.local_host, sizeof session_.local_host, "%s",
             "client.test");
    fake_.replies = "220 hi\r\n250 hello\r\n250 ok\r\n354 go\r\n";
    EXPECT_EQ(0, send_smtp_envelope(&session_, "me", "", helo));
    EXPECT_EQ("HELO client.test\r\nMAIL From:<me>\r\nDATA\r\n", fake_.wire);
  }
}

struct helo_name_case {
  const char* catches;
  const char* host_name;     // what the host name query gave
  const char* helo;          // -hostname
  const char* qualified;     // the resolver's name with a dot; "" none
  int local_address_status;  // of the local address query
  const char* said;          // the name in the HELO line
  calls lookups;             // the queries made for it
};

const helo_name_case helo_name_cases[] = {
    {"a bare host name said to a strict server",
     "web01",
     "",
     "web01.example.org",
     0,
     "web01.example.org",
     {"qualify web01"}},
    {"no address literal when the resolver has no domain name",
     "web01",
     "",
     "",
     0,
     "[192.0.2.10]",
     {"qualify web01", "local_address"}},
    {"the bare name lost when nothing better can be had",
     "web01",
     "",
     "",
     GS_NO_MEMORY,
     "web01",
     {"qualify web01", "local_address"}},
    {"a name with a dot looked up again",
     "mail.example.org",
     "",
     "x.example",
     0,
     "mail.example.org",
     {}},
    {"-hostname given up for a looked-up name",
     "web01",
     "web01",
     "x.example",
     0,
     "web01",
     {}},
};

TEST_F(SmtpSession, SaysAQualifiedNameOrTheAddressLiteral) {
  for (const helo_name_case& c : helo_name_cases) {
    restart();
    snprintf(session_.local_host, sizeof session_.local_host, "%s",
             c.host_name);
    fake_.qualified_name = c.qualified;
    fake_.local_address_status = c.local_address_status;
    fake_.replies = "220 hi\r\n250 hello\r\n250 ok\r\n354 go\r\n";
    EXPECT_EQ(0, send_smtp_envelope(&session_, "me", "", c.helo)) << c.catches;
    EXPECT_EQ(std::string("HELO ") + c.said + "\r\nMAIL From:<me>\r\nDATA\r\n",
              fake_.wire)
        << c.catches;
    calls lookups;
    for (const std::string& call : fake_.calls) {
      if (call.compare(0, 8, "put_data") != 0) {
        lookups.push_back(call);
      }
    }
    EXPECT_EQ(c.lookups, lookups) << c.catches;
  }
}

struct refusal_case {
  const char* catches;
  std::string replies;
  const char* sent_before_quit;
  const char* printed;
};

const refusal_case refusal_cases[] = {
    {"a bad greeting accepted", "554 go away\r\n", "",
     "SMTP server error\nServer said: 554 go away\n"},
    {"a greeting read as continuing when its 4th byte is a space",
     "220-hi\r\n421 busy\r\n", "",
     "SMTP server error\nServer said: 421 busy\n"},
    {"HELO refusal accepted", "220 hi\r\n501 no\r\n", "HELO h\r\n",
     "SMTP server error\nServer said: 501 no\n"},
    {"sender refusal accepted, or the server's words not shown",
     "220 hi\r\n250 ok\r\n553-first\r\n553 5.1.8 bad sender\r\n",
     "HELO h\r\nMAIL From:<me>\r\n",
     "The mail server doesn't like the sender name,\n"
     "have you set your mail address correctly?\n"
     "Server said: 553 5.1.8 bad sender\n"},
    {"251 to RCPT taken as success, or the wrong name shown",
     "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n251 forwarded\r\n",
     "HELO h\r\nMAIL From:<me>\r\nRCPT To: <a>\r\nRCPT To: <b>\r\n",
     "The mail server doesn't like the name b.\n"
     "Have you set the 'To: ' field correctly?\n"
     "Server said: 251 forwarded\n"},
    {"DATA without 354 accepted",
     "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n"
     "250 ok\r\n",
     "HELO h\r\nMAIL From:<me>\r\nRCPT To: <a>\r\nRCPT To: <b>\r\n"
     "RCPT To: <c>\r\nDATA\r\n",
     "Mail server error accepting message data\nServer said: 250 ok\n"},
};

TEST_F(SmtpSession, RefusalPrintsItsMessageThenQuitsAndClosesOnce) {
  for (const refusal_case& c : refusal_cases) {
    restart();
    fake_.replies = c.replies + "221 bye\r\n";
    stdout_capture out;
    EXPECT_EQ(-1, send_smtp_envelope(&session_, "me", "a b c", "h"))
        << c.catches;
    EXPECT_EQ(std::string(c.sent_before_quit) + "QUIT\r\n", fake_.wire)
        << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
    EXPECT_EQ("close", fake_.calls.back()) << c.catches;
    EXPECT_EQ(1, fake_.close_count) << c.catches;
  }
}

TEST_F(SmtpSession, DropDuringTheDialogueIsReportedBeforeTheMessage) {
  fake_.replies = "220 hi\r\n250 ok\r\n";
  stdout_capture out;
  EXPECT_EQ(-1, send_smtp_envelope(&session_, "me", "a", "h"));
  EXPECT_EQ(
      "Error: Connection to mailserver was dropped."
      "The mail server doesn't like the sender name,\n"
      "have you set your mail address correctly?\n"
      "Error: Connection to mailserver was dropped.",
      out.text());
  EXPECT_EQ(1, fake_.close_count);
}

struct split_case {
  const char* catches;
  const char* list;
  const char* rcpt_lines;
};

const split_case split_cases[] = {
    {"comma not a separator", "a,b", "RCPT To: <a>\r\nRCPT To: <b>\r\n"},
    {"comma and blank not taken as one", "a, b",
     "RCPT To: <a>\r\nRCPT To: <b>\r\n"},
    {"a run of mixed separators gives empty names", "a,,\tb",
     "RCPT To: <a>\r\nRCPT To: <b>\r\n"},
    {"trailing CR LF gives an empty name", "a, b\r\n",
     "RCPT To: <a>\r\nRCPT To: <b>\r\n"},
    {"trailing separators give an empty name", "a,b, ,",
     "RCPT To: <a>\r\nRCPT To: <b>\r\n"},
    {"leading separators giving an empty name", " ,a", "RCPT To: <a>\r\n"},
    {"a list of separators alone giving an empty name", ", \t", ""},
    {"an empty list sends a RCPT", "", ""},
};

TEST_F(SmtpSession, SplitsTheRecipientList) {
  for (const split_case& c : split_cases) {
    restart();
    // Every reply is 250 except the one to DATA.
    fake_.replies = "220 hi\r\n";
    for (int i = 0; i < 10; ++i) {
      fake_.replies += "250 ok\r\n";
    }
    std::string list = c.list;
    std::string expected =
        std::string("HELO h\r\nMAIL From:<me>\r\n") + c.rcpt_lines + "DATA\r\n";
    stdout_capture out;
    send_smtp_envelope(&session_, "me", list.c_str(), "h");
    EXPECT_EQ(expected, fake_.wire.substr(0, expected.size())) << c.catches;
    EXPECT_EQ(c.list, list) << c.catches;
  }
}

// Names that would break a command line

TEST_F(SmtpSession, LongestNamesFillTheCommandLineExactly) {
  std::string sender(241, 's');
  std::string recipient(242, 'r');
  std::string helo(248, 'h');
  fake_.replies = "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n";
  EXPECT_EQ(0, check_envelope_values(sender.c_str(), recipient.c_str(),
                                     helo.c_str()));
  EXPECT_EQ(0, send_smtp_envelope(&session_, sender.c_str(), recipient.c_str(),
                                  helo.c_str()));
  std::string expected = "HELO " + helo + "\r\n" + "MAIL From:<" + sender +
                         ">\r\n" + "RCPT To: <" + recipient + ">\r\n";
  EXPECT_EQ(expected + "DATA\r\n", fake_.wire);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(255u, fake_.calls[i].size() - strlen("put_data ")) << i;
  }
}

struct envelope_case {
  const char* catches;
  std::string login;
  std::string recipients;
  const char* helo;
  const char* printed;  // empty when accepted
};

const envelope_case envelope_cases[] = {
    {"sender one past its limit accepted", std::string(242, 's'), "a", "h",
     "-f: value too long (at most 241 characters), nothing sent\n"},
    {"CR in the sender accepted", "me>\rRSET", "a", "h",
     "-f: value holds a line break, nothing sent\n"},
    {"LF in the sender accepted", "me\nRSET", "a", "h",
     "-f: value holds a line break, nothing sent\n"},
    {"HELO name one past its limit accepted", "me", "a",
     "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
     "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
     "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
     "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh",
     "-hostname: value too long (at most 248 characters), nothing sent\n"},
    {"line break in the HELO name accepted", "me", "a", "h\r\nRSET",
     "-hostname: value holds a line break, nothing sent\n"},
    {"a long recipient past the first not checked", "me",
     "a, " + std::string(243, 'r') + ",b", "h",
     "-t/-c/-b recipient: value too long (at most 242 characters), nothing "
     "sent\n"},
    {"a long list of short names refused", "me",
     "a, b, c, d, e, f, g, " + std::string(300, ','), "h", ""},
    {"null HELO name refused", "me", "a", nullptr, ""},
    {"ESMTP parameters carried in the sender", "me@x.y> BODY=8BITMIME <z", "a",
     "h",
     "-f: value holds <, >, a space or a control character, which an "
     "address cannot hold, nothing sent\n"},
    {"a path closed early in a recipient", "me", "a@b>x", "h",
     "-t/-c/-b recipient: value holds <, >, a space or a control character, "
     "which an address cannot hold, nothing sent\n"},
    {"a control character in the sender", "me\x01@x", "a", "h",
     "-f: value holds <, >, a space or a control character, which an "
     "address cannot hold, nothing sent\n"},
    {"an address check applied to the HELO name", "me", "a", "h<x>", ""},
};

TEST(EnvelopeCheck, RefusesNamesThatBreakACommandLine) {
  set_quiet(false);
  for (const envelope_case& c : envelope_cases) {
    stdout_capture out;
    int expected = c.printed[0] != '\0' ? 7 : 0;
    EXPECT_EQ(expected, check_envelope_values(c.login.c_str(),
                                              c.recipients.c_str(), c.helo))
        << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
  }
}

TEST(ServerCheck, RefusesAnIpv6AddressWithoutBrackets) {
  const struct {
    const char* catches;
    const char* server;
    const char* printed;  // empty when accepted
  } cases[] = {
      {"bare address left to fail at the connect", "2001:db8::25",
       "-server/-install: IPv6 address must be in brackets, as in "
       "[2001:db8::25]:25, nothing sent\n"},
      {"bracketed address refused", "[2001:db8::25]:25", ""},
      {"name and port refused", "mail.test:25", ""},
  };
  set_quiet(false);
  for (const auto& c : cases) {
    stdout_capture out;
    int expected = c.printed[0] != '\0' ? 7 : 0;
    EXPECT_EQ(expected, check_server_value(c.server)) << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
  }
}

// A run without a name to send RCPT for is refused before it connects.
TEST(EnvelopeCheck, TellsAListWithANameFromOneWithout) {
  const struct {
    const char* list;
    bool holds;
  } cases[] = {{"", false}, {", \t\r\n,", false}, {nullptr, false},
               {"a", true}, {" ,a", true},        {",,\tb, ", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.holds, holds_recipient(c.list))
        << (c.list != nullptr ? c.list : "null");
  }
}

TEST(EnvelopeCheck, QuietRefusalPrintsNothing) {
  set_quiet(true);
  stdout_capture out;
  EXPECT_EQ(7, check_envelope_values("me\r\n", "a", "h"));
  EXPECT_EQ("", out.text());
  set_quiet(false);
}

TEST_F(SmtpSession, PrepareRefusesBeforeConnecting) {
  session_.conn = nullptr;
  stdout_capture out;
  EXPECT_EQ(-1, prepare_smtp_message("mail.test", "me>\r\nRCPT To: <x", "a",
                                     "h", &session_));
  EXPECT_EQ("-f: value holds a line break, nothing sent\n", out.text());
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(nullptr, session_.conn);
}

TEST_F(SmtpSession, PrepareConnectsToTheServerGivenAndSaysItsEnvelope) {
  session_.conn = nullptr;
  fake_.replies = "220 hi\r\n250 hello\r\n250 ok\r\n250 ok\r\n354 go\r\n";
  EXPECT_EQ(0,
            prepare_smtp_message("mail.test:2525", "me", "a", "h", &session_));
  EXPECT_EQ("connect mail.test 2525", fake_.calls.front());
  EXPECT_EQ("HELO h\r\nMAIL From:<me>\r\nRCPT To: <a>\r\nDATA\r\n", fake_.wire);
  EXPECT_EQ(fake_handle(), session_.conn);
}

// Called without the check, the dialogue still never sends a broken line.
TEST_F(SmtpSession, UncheckedNamesNeverInjectACommand) {
  struct {
    const char* catches;
    const char* login;
    const char* helo;
    const char* local_host;
    const char* sent_before_quit;
    std::string printed;
  } cases[] = {
      {"sender with CR LF sent", "me>\r\nRSET", "h", "", "HELO h\r\n",
       "-f: value holds a line break, nothing sent\n"},
      {"HELO name with LF sent", "me", "h\nRSET", "", "",
       "-hostname: value holds a line break, nothing sent\n"},
      {"overlong local host name written past the line", "me", nullptr, "x", "",
       "local host name: value too long (at most 248 characters), nothing "
       "sent\n"},
  };
  for (const auto& c : cases) {
    restart();
    fake_.replies = "220 hi\r\n250 ok\r\n250 ok\r\n221 bye\r\n";
    memset(session_.local_host, 'x', sizeof session_.local_host);
    if (c.local_host[0] == '\0') {
      snprintf(session_.local_host, sizeof session_.local_host, "%s",
               "client.test");
    }
    stdout_capture out;
    EXPECT_EQ(-1, send_smtp_envelope(&session_, c.login, "a", c.helo))
        << c.catches;
    EXPECT_EQ(std::string(c.sent_before_quit) + "QUIT\r\n", fake_.wire)
        << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
    EXPECT_EQ(1, fake_.close_count) << c.catches;
  }
}

// The end of a session, after success or failure

class SmtpSessionEnd : public fake_gensock_test {};

TEST_F(SmtpSessionEnd, AbortPrintsThenQuitsReadsAndClosesOnce) {
  fake_.replies = "221 bye\r\n";
  stdout_capture out;
  abort_smtp_session(&session_, "Message not accepted by server");
  EXPECT_EQ("Message not accepted by server\n", out.text());
  EXPECT_EQ(std::vector<std::string>({"put_data QUIT\r\n", "close"}),
            fake_.calls);
  EXPECT_EQ(fake_.replies.size(), fake_.read_position);
  EXPECT_EQ(nullptr, session_.conn);
}

TEST_F(SmtpSessionEnd, QuietAbortStillQuits) {
  set_quiet(true);
  stdout_capture out;
  abort_smtp_session(&session_, "SMTP server error");
  EXPECT_EQ("", out.text());
  EXPECT_EQ("QUIT\r\n", fake_.wire);
  EXPECT_EQ(1, fake_.close_count);
}

TEST_F(SmtpSessionEnd, AbortOnADeadConnectionGoesThroughEveryStep) {
  fake_.put_data_status = GS_CONNECTION_DROPPED;
  fake_.read_failure = GS_CONNECTION_DROPPED;
  fake_.close_status = GS_CLOSE_FAILED;
  stdout_capture out;
  abort_smtp_session(&session_, "SMTP server error");
  EXPECT_EQ(
      "SMTP server error\n"
      "Error: Connection to mailserver was dropped."
      "Error: Connection to mailserver was dropped."
      "Error: Error closing socket.",
      out.text());
  EXPECT_EQ(1, fake_.close_count);
}

TEST_F(SmtpSessionEnd, FinishQuitsWhateverTheReplyAndLeavesTheConnectionOpen) {
  fake_.replies = "421 going away\r\n";
  EXPECT_EQ(0, finish_smtp_message(&session_));
  EXPECT_EQ("QUIT\r\n", fake_.wire);
  EXPECT_EQ(0, fake_.close_count);
  EXPECT_EQ(fake_handle(), session_.conn);
}

TEST_F(SmtpSessionEnd, FinishFailsOnlyWhenQuitCannotGoOut) {
  fake_.replies = "221 bye\r\n";
  fake_.put_data_status = GS_CONNECTION_DROPPED;
  stdout_capture out;
  EXPECT_EQ(-1, finish_smtp_message(&session_));
  EXPECT_EQ("Error: Connection to mailserver was dropped.", out.text());
}

TEST_F(SmtpSessionEnd, CloseFailureIsReportedAndKeepsTheHandle) {
  fake_.close_status = GS_CLOSE_FAILED;
  stdout_capture out;
  EXPECT_EQ(-1, close_smtp_socket(&session_));
  EXPECT_EQ("Error: Error closing socket.", out.text());
  EXPECT_EQ(fake_handle(), session_.conn);
}

}  // namespace

// How a failed session is noted for a later try: where it fails, from the
// connect to the verdict on the text.
class SmtpFailure : public fake_gensock_test {};

TEST_F(SmtpFailure, NotesWhetherALaterTryMaySucceed) {
  const std::string envelope =
      "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n";
  const struct {
    const char* catches;
    std::string replies;
    std::vector<int> connect_statuses;
    int put_data_status;
    smtp_failure failure;
    const char* words;  // the server's words kept with it
  } cases[] = {
      {"a refused connect not passing",
       "",
       {GS_CONNECTION_REFUSED},
       0,
       smtp_failure::passing,
       ""},
      {"an unanswered connect not passing",
       "",
       {GS_CONNECT_FAILED},
       0,
       smtp_failure::passing,
       ""},
      {"an unknown host taken as passing",
       "",
       {GS_HOST_UNRESOLVED},
       0,
       smtp_failure::none,
       ""},
      {"a 421 greeting not passing",
       "421 maintenance\r\n221 bye\r\n",
       {},
       0,
       smtp_failure::passing,
       "421 maintenance"},
      {"a 554 greeting taken as passing",
       "554 no\r\n221 bye\r\n",
       {},
       0,
       smtp_failure::refused,
       "554 no"},
      {"QUIT's reply kept instead of the refusal",
       "220 hi\r\n250 ok\r\n550 sender refused\r\n421 bye\r\n",
       {},
       0,
       smtp_failure::refused,
       "550 sender refused"},
      {"a 451 to MAIL not passing",
       "220 hi\r\n250 ok\r\n451 later\r\n",
       {},
       0,
       smtp_failure::passing,
       "451 later"},
      {"a 251 to RCPT not a refusal",
       "220 hi\r\n250 ok\r\n250 ok\r\n251 x\r\n",
       {},
       0,
       smtp_failure::refused,
       "251 x"},
      {"a failed send after the greeting not passing",
       "220 hi\r\n",
       {},
       GS_CONNECTION_DROPPED,
       smtp_failure::passing,
       ""},
      {"a lost connection after HELO not passing",
       "220 hi\r\n250 ok\r\n",
       {},
       0,
       smtp_failure::passing,
       ""},
      {"no reply to the end of data not passing",
       envelope + "354 go\r\n",
       {},
       0,
       smtp_failure::passing,
       ""},
      {"a 452 to the text not passing",
       envelope + "354 go\r\n452 full\r\n",
       {},
       0,
       smtp_failure::passing,
       "452 full"},
      {"a 552 to the text taken as passing",
       envelope + "354 go\r\n552 too big\r\n",
       {},
       0,
       smtp_failure::refused,
       "552 too big"},
      {"an accepted text noted as failed",
       envelope + "354 go\r\n250 queued\r\n",
       {},
       0,
       smtp_failure::none,
       ""},
  };
  for (const auto& c : cases) {
    restart();
    session_.conn = nullptr;
    fake_.replies = c.replies;
    fake_.connect_statuses = c.connect_statuses;
    fake_.put_data_status = c.put_data_status;
    {
      stdout_capture out;
      int status = prepare_smtp_message(
          "mail.test:25", "me@x.y", "a@b.c, d@e.f", "client.test", &session_);
      if (status == 0) {
        send_whole_text(&session_, "Subject: x\r\n\r\nhi\r\n");
      }
    }
    EXPECT_EQ(c.failure, session_.failure) << c.catches;
    EXPECT_STREQ(c.words, session_.failure_reply) << c.catches;
  }
}
