/*
 * Plays SMTP sessions against scripted replies and compares what the client wrote, printed and
 * returned. The replies are set before the first call, because the fake hands them out in order:
 * greeting, EHLO, envelope, then text. greet_smtp_server learns the server's offers,
 * send_smtp_mail shapes the envelope by them, send_whole_text sends the text, and
 * finish_smtp_message ends a session whose text was taken. The list of calls in the fake shows
 * which commands left in one write.
 */
#include "smtp/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/reply.h"
#include "smtp/session.h"
#include "tests/unit/fake_gensock.h"
#include "tests/unit/stdout_capture.h"

namespace {

const char greeting[] = "220 mail.test ready\r\n";
const char refused_b[] =
    "The mail server doesn't like the name b.\n"
    "Have you set the 'To: ' field correctly?\n";

// One session with EHLO (no TLS, no login) and what the server offers.
struct mail_case {
  const char* catches;
  const char* ehlo;  // the EHLO reply
  smtp_mail_facts facts;
  std::string replies;  // after EHLO
  std::string wire;     // what the client sends after EHLO
  int result;
  std::string printed;
  bool closed;  // the session ended
};

// Sets the fields by name, so the tables do not depend on their order in the struct.
smtp_mail_facts facts_of(uint64_t size, bool eight_bit, bool utf8) {
  smtp_mail_facts facts;
  facts.size = size;
  facts.eight_bit = eight_bit;
  facts.utf8_addresses = utf8;
  return facts;
}

const char offers_all[] =
    "250-mail.test\r\n250-PIPELINING\r\n250-SIZE 1000\r\n250-8BITMIME\r\n"
    "250 SMTPUTF8\r\n";
const char offers_nothing[] = "250 mail.test\r\n";
// The size cases stand on this limit: 1000 bytes pass, and 1001 are refused before MAIL is sent.
const char offers_size[] = "250-mail.test\r\n250 SIZE 1000\r\n";

// With PIPELINING all four commands leave before a reply is read, so DATA is on the wire even when
// a recipient is refused. A bare SIZE offer, without a limit, still gets the size declared. This
// must stay above mail_cases, which copies it while the globals are built in the order they are
// written.
const std::string group =
    "MAIL From:<me> SIZE=900\r\nRCPT To: <a>\r\nRCPT To: <b>\r\nDATA\r\n";

// The replies answer the commands one by one. With b refused, the reply to DATA decides the
// ending: after 554 the client sends QUIT, but after 354 the server is waiting for text and would
// read QUIT as part of it, so the connection is closed without one. In the drop case the single
// 250 answers MAIL; the read for a fails, those for b and DATA are left out, and the second
// "dropped" line comes from waiting for the answer to QUIT.
const mail_case mail_cases[] = {
    {"pipelined group split, or a parameter missing", offers_all,
     facts_of(900, true, true), "250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n",
     "MAIL From:<me> SIZE=900 BODY=8BITMIME SMTPUTF8\r\nRCPT To: <a>\r\n"
     "RCPT To: <b>\r\nDATA\r\n",
     0, "", false},
    {"parameters sent that the server did not offer", offers_nothing,
     facts_of(900, false, false), "250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n",
     "MAIL From:<me>\r\nRCPT To: <a>\r\nRCPT To: <b>\r\nDATA\r\n", 0, "",
     false},
    {"8-bit text sent to a server without 8BITMIME", offers_nothing,
     facts_of(900, true, false), "221 bye\r\n", "QUIT\r\n", smtp_failed,
     "The mail server does not take 8-bit text (it offers no 8BITMIME)\n",
     true},
    {"a refused recipient among several not refusing the message",
     "250-mail.test\r\n250-PIPELINING\r\n250 SIZE\r\n",
     facts_of(900, false, false),
     "250 ok\r\n250 ok\r\n550 5.1.1 no b\r\n554 no valid recipients\r\n"
     "221 bye\r\n",
     group + "QUIT\r\n", smtp_failed,
     std::string(refused_b) + "Server said: 550 5.1.1 no b\n", true},
    {"text begun after a refused recipient, or QUIT taken as text",
     "250-mail.test\r\n250-PIPELINING\r\n250 SIZE\r\n",
     facts_of(900, false, false),
     "250 ok\r\n250 ok\r\n550 5.1.1 no b\r\n354 go\r\n", group, smtp_failed,
     std::string(refused_b) + "Server said: 550 5.1.1 no b\n", true},
    {"the sender's refusal hidden behind a recipient's",
     "250-mail.test\r\n250-PIPELINING\r\n250 SIZE\r\n",
     facts_of(900, false, false),
     "553 no sender\r\n503 first MAIL\r\n503 first MAIL\r\n503 no\r\n"
     "221 bye\r\n",
     group + "QUIT\r\n", smtp_failed,
     "The mail server doesn't like the sender name,\n"
     "have you set your mail address correctly?\n"
     "Server said: 553 no sender\n",
     true},
    {"a drop among the replies waited out reply by reply",
     "250-mail.test\r\n250-PIPELINING\r\n250 SIZE\r\n",
     facts_of(900, false, false), "250 ok\r\n", group + "QUIT\r\n", smtp_failed,
     "Error: Connection to mailserver was dropped."
     "The mail server doesn't like the name a.\n"
     "Have you set the 'To: ' field correctly?\n"
     "Error: Connection to mailserver was dropped.",
     true},
    {"a message over the server's limit sent, or its sizes not shown",
     offers_size, facts_of(1001, false, false), "221 bye\r\n", "QUIT\r\n",
     smtp_failed,
     "The message is 1001 bytes, more than the mail server takes (1000 "
     "bytes)\nServer said: 250 SIZE 1000\n",
     true},
    {"a message at the server's limit refused", offers_size,
     facts_of(1000, false, false), "250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n",
     "MAIL From:<me> SIZE=1000\r\nRCPT To: <a>\r\nRCPT To: <b>\r\nDATA\r\n", 0,
     "", false},
    {"UTF-8 addresses sent to a server without SMTPUTF8", offers_size,
     facts_of(10, false, true), "221 bye\r\n", "QUIT\r\n", smtp_failed,
     "The mail server does not take addresses in UTF-8 (it offers no "
     "SMTPUTF8)\n",
     true},
};

class EsmtpMail : public fake_gensock_test {};

TEST_F(EsmtpMail, DeclaresTheMessageAndGroupsTheEnvelope) {
  for (const mail_case& c : mail_cases) {
    // The checks compare the whole wire and the total of closes, so nothing may be carried over
    // from the case before.
    restart();
    // The session holds only the address of this object, so it has to live until the last call of
    // the case.
    smtp_security plain;
    session_.security = &plain;
    fake_.replies = std::string(greeting) + c.ehlo + c.replies;
    stdout_capture out;
    int result = greet_smtp_server(&session_, "h");
    if (result == 0) {
      result = send_smtp_mail(&session_, "me", "a b", c.facts);
    }
    EXPECT_EQ(c.result, result) << c.catches;
    EXPECT_EQ("EHLO h\r\n" + c.wire, fake_.wire) << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
    // An exact count also catches a connection closed twice.
    EXPECT_EQ(c.closed ? 1 : 0, fake_.close_count) << c.catches;
  }
}

TEST_F(EsmtpMail, PipelinedGroupGoesOutInOneWrite) {
  smtp_security plain;
  session_.security = &plain;
  fake_.replies = std::string(greeting) + offers_all +
                  "250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n";
  ASSERT_EQ(0, greet_smtp_server(&session_, "h"));
  ASSERT_EQ(0, send_smtp_mail(&session_, "me", "a b", smtp_mail_facts()));
  // The fake notes a run of buffered writes as one entry. A single "buffered" and a single "flush"
  // therefore mean that MAIL, both RCPT commands and DATA left together; a flush between them
  // would add entries.
  std::vector<std::string> expected = {"put_data EHLO h\r\n", "buffered",
                                       "flush"};
  EXPECT_EQ(expected, fake_.calls);
}

TEST_F(EsmtpMail, QuitGoesOutWithTheEndOfTheText) {
  smtp_security plain;
  session_.security = &plain;
  fake_.replies = std::string(greeting) + offers_all +
                  "250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n221 bye\r\n";
  ASSERT_EQ(0, greet_smtp_server(&session_, "h"));
  ASSERT_EQ(0, send_smtp_mail(&session_, "me", "a", smtp_mail_facts()));
  // Drops what the greeting and envelope noted, so the checks see the text alone. The replies and
  // the read position stay, and reading goes on at "250 queued".
  fake_.calls.clear();
  fake_.wire.clear();
  ASSERT_EQ(0, send_whole_text(&session_, "Subject: x\r\n\r\nbody\r\n"));
  EXPECT_EQ(0, finish_smtp_message(&session_));
  EXPECT_EQ("Subject: x\r\n\r\nbody\r\n.\r\nQUIT\r\n", fake_.wire);
  std::vector<std::string> expected = {"buffered", "flush"};
  EXPECT_EQ(expected, fake_.calls) << "QUIT sent apart from the text";
  // The position reaches the end only when the last byte of "221 bye" has been read.
  EXPECT_EQ(fake_.replies.size(), fake_.read_position)
      << "the reply to QUIT left unread";
}

// QUIT is already out with the text when the 554 is read. The failure path must then close the
// connection without sending another, which the exact wire and the count of one close show.
TEST_F(EsmtpMail, RefusedTextAfterAGroupedQuitIsNotQuitTwice) {
  smtp_security plain;
  session_.security = &plain;
  fake_.replies = std::string(greeting) + offers_all +
                  "250 ok\r\n250 ok\r\n354 go\r\n554 spam\r\n221 bye\r\n";
  ASSERT_EQ(0, greet_smtp_server(&session_, "h"));
  ASSERT_EQ(0, send_smtp_mail(&session_, "me", "a", smtp_mail_facts()));
  fake_.wire.clear();
  stdout_capture out;
  EXPECT_EQ(smtp_failed, send_whole_text(&session_, "x\r\n"));
  EXPECT_EQ("x\r\n.\r\nQUIT\r\n", fake_.wire);
  EXPECT_EQ("Message not accepted by server\nServer said: 554 spam\n",
            out.text());
  EXPECT_EQ(1, fake_.close_count);
}

// No SIZE, 8BITMIME or SMTPUTF8 is offered, so MAIL goes out without parameters in the chunk
// cases.
const char offers_chunking[] =
    "250-mail.test\r\n250-PIPELINING\r\n250 CHUNKING\r\n";

// The envelope and text of one session that offers CHUNKING.
struct chunk_case {
  const char* catches;
  const char* recipients;
  std::string text;
  std::string replies;  // after EHLO
  std::string wire;     // after EHLO
  int result;
  std::string printed;
};

// Long enough to go out as a chunk of its own. It has no line end, so the client adds one, and
// those 2 bytes make the "BDAT 2 LAST" chunk. Like group above, it must be built before the table
// that copies it.
const std::string big(70000, 'x');

// BDAT counts the bytes after line ends have become CRLF: "Subject: x" is 10, and with the empty
// line, ".dot" and "end" that gives 12 + 2 + 6 + 5 = 25. The dot is not doubled, since a counted
// text needs no end mark. Two recipients make the client fall back to DATA. Where several replies
// refuse, the first one is reported: the 550 for b rather than the 503 to BDAT, and the 552 for
// the first chunk rather than the 503 for the last.
const chunk_case chunk_cases[] = {
    {"BDAT not grouped with MAIL, RCPT and QUIT, or the text altered", "a",
     "Subject: x\n\n.dot\nend", "250 ok\r\n250 ok\r\n250 taken\r\n221 bye\r\n",
     "MAIL From:<me>\r\nRCPT To: <a>\r\nBDAT 25 LAST\r\n"
     "Subject: x\r\n\r\n.dot\r\nend\r\nQUIT\r\n",
     0, ""},
    {"BDAT used where one refused recipient could not refuse the message",
     "a b", "x\r\n",
     "250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 taken\r\n221 bye\r\n",
     "MAIL From:<me>\r\nRCPT To: <a>\r\nRCPT To: <b>\r\nDATA\r\nx\r\n.\r\n"
     "QUIT\r\n",
     0, ""},
    {"the recipient's refusal not reported, or QUIT sent twice", "b", "x\r\n",
     "250 ok\r\n550 5.1.1 no b\r\n503 5.5.1 no valid recipients\r\n"
     "221 bye\r\n",
     "MAIL From:<me>\r\nRCPT To: <b>\r\nBDAT 3 LAST\r\nx\r\nQUIT\r\n",
     smtp_failed, std::string(refused_b) + "Server said: 550 5.1.1 no b\n"},
    {"a text of several chunks cut wrong, or its replies left unread", "a", big,
     "250 ok\r\n250 ok\r\n250 more\r\n250 taken\r\n221 bye\r\n",
     "MAIL From:<me>\r\nRCPT To: <a>\r\nBDAT 70000\r\n" + big +
         "BDAT 2 LAST\r\n\r\nQUIT\r\n",
     0, ""},
    {"a refused chunk taken for a delivery", "a", big,
     "250 ok\r\n250 ok\r\n552 5.3.4 too big\r\n503 5.5.1 no transaction\r\n"
     "221 bye\r\n",
     "MAIL From:<me>\r\nRCPT To: <a>\r\nBDAT 70000\r\n" + big +
         "BDAT 2 LAST\r\n\r\nQUIT\r\n",
     smtp_failed,
     "Message not accepted by server\nServer said: 552 5.3.4 too big\n"},
};

TEST_F(EsmtpMail, SendsTheTextInChunksForOneRecipient) {
  for (const chunk_case& c : chunk_cases) {
    restart();
    smtp_security plain;
    session_.security = &plain;
    fake_.replies = std::string(greeting) + offers_chunking + c.replies;
    stdout_capture out;
    ASSERT_EQ(0, greet_smtp_server(&session_, "h")) << c.catches;
    int result =
        send_smtp_mail(&session_, "me", c.recipients, smtp_mail_facts());
    if (result == 0) {
      result = send_whole_text(&session_, c.text.c_str());
    }
    // After a failure the session has already been ended, so only a text that was taken is
    // finished here.
    if (result == 0) {
      finish_smtp_message(&session_);
    }
    EXPECT_EQ(c.result, result) << c.catches;
    // Compared whole, shown only where short: a chunk is 70,000 bytes.
    std::string expected = "EHLO h\r\n" + c.wire;
    EXPECT_TRUE(expected == fake_.wire)
        << c.catches << "\n"
        << (fake_.wire.size() < 1000 ? fake_.wire : "(long)");
    EXPECT_EQ(c.printed, out.text()) << c.catches;
    // This holds for refusals too: every command already sent has its reply read, down to the 221.
    EXPECT_EQ(fake_.replies.size(), fake_.read_position) << c.catches;
    // c refers to the table's own element, so comparing addresses picks out the first row. Its
    // envelope, text and QUIT must all have left in one write.
    if (&c == &chunk_cases[0]) {
      std::vector<std::string> one_write = {"put_data EHLO h\r\n", "buffered",
                                            "flush"};
      EXPECT_EQ(one_write, fake_.calls) << c.catches;
    }
  }
}

}  // namespace
