/*
 * Checks how a run's settings become the header of its message: first the refusal of values that
 * may not enter a header, then the exact text of the header block and of the part headers of a
 * multipart message. A test changes a few fields of the fixture's settings and either composes
 * with a fixed clock reading and compares the bytes, or runs the checks and compares status and
 * printed text. A refused value gives status 7 and one line naming its option or header line.
 * Loops over values call SetUp again where a value left from the previous turn would spoil the
 * next.
 */
#include "frontend/message/header.h"

#include <gtest/gtest.h>

#include <ctype.h>

#include <memory>
#include <string>

#include "base/output.h"
#include "frontend/settings.h"
#include "platform/arguments.h"

namespace {

// Monday 7 December 1998, 09:05:03, five hours west of UTC.
const clock_reading monday = {1998, 12, 7, 1, 9, 5, 3, 1, -300};

// What `monday` must give: weekday 1 is Mon counted from Sunday as 0, the day gets two digits, and
// -300 minutes become -0500.
const char date_line[] = "Date: Mon, 07 Dec 1998 09:05:03 -0500\r\n";
// The last line of the block before the empty line, so tests use it to mark the end of the lines
// they cut out.
const char x_mailer[] =
    "X-Mailer: <Vintrel.exe -- Caldra for CGIs version 1.0.1>\r\n";

class HeaderTest : public ::testing::Test {
 protected:
  // A run as the option parse leaves it: sender "me@here", a body file,
  // one recipient, no subject.
  void SetUp() override {
    // A test that turns quiet on would otherwise silence the messages expected by the tests after
    // it.
    set_quiet(false);
    // A new object on each SetUp drops whatever the previous row of a table had set.
    settings_ = std::make_unique<run_settings>();
    snprintf(o().sender, sizeof o().sender, "me@here");
    o().body_file_name = "body.txt";
    o().to_list = "you@there";
  }

  run_settings& o() { return *settings_; }

  std::string compose(const clock_reading& now = monday) {
    char block[header_block_size];
    size_t length = 0;
    EXPECT_EQ(0, compose_header_block(o(), body_facts(), now, block, &length));
    // Equal lengths mean that the block ends in a NUL at block[length] and holds none before it.
    EXPECT_EQ(std::char_traits<char>::length(block), length);
    return std::string(block, length);
  }

  // Runs the checks with standard output captured.
  int check(std::string* out_printed) {
    // The capture is global to the process and has to be ended before the next one starts, so the
    // status is kept until the text has been fetched.
    testing::internal::CaptureStdout();
    int status = check_header_values(o());
    *out_printed = testing::internal::GetCapturedStdout();
    return status;
  }

 private:
  std::unique_ptr<run_settings> settings_;
};

// Without an -i address the stored sender is the From line, and without a subject the body file's
// name makes one. The empty line at the end closes the header.
TEST_F(HeaderTest, PlainRunGivesTheBasicLines) {
  EXPECT_EQ(std::string(date_line) +
                "From: me@here\r\n"
                "Subject: Contents of file: body.txt\r\n"
                "To: you@there\r\n" +
                x_mailer + "\r\n",
            compose());
}

// Once another From address is given, the stored sender moves to Sender and also becomes the
// Reply-to.
TEST_F(HeaderTest, FromAddressAddsSenderAndReplyTo) {
  o().from_address = "shop@web";
  o().from_given = 1;
  o().subject = "Order 42";
  EXPECT_EQ(std::string(date_line) +
                "From: shop@web\r\n"
                "Sender: me@here\r\n"
                "Reply-to: me@here\r\n"
                "Subject: Order 42\r\n"
                "To: you@there\r\n" +
                x_mailer + "\r\n",
            compose());
}

// -penguin drops Reply-to, the default subject and the closing empty line,
// so the body's first lines continue the header block.
TEST_F(HeaderTest, PenguinLeavesTheBlockOpen) {
  o().from_address = "shop@web";
  o().from_given = 1;
  o().penguin = 1;
  EXPECT_EQ(std::string(date_line) +
                "From: shop@web\r\n"
                "Sender: me@here\r\n"
                "To: you@there\r\n" +
                x_mailer,
            compose());
  // Only the default subject is dropped under -penguin, so a subject given by the user must still
  // appear.
  o().subject = "kept";
  EXPECT_NE(std::string::npos, compose().find("Subject: kept\r\n"))
      << "a given subject dropped under -penguin";
}

// An empty -t still gives a "To: " line, while an empty -c gives no Cc line. Blind recipients must
// not show at all, since everyone who gets the message can read its header.
TEST_F(HeaderTest, WritesOptionalLinesAsTyped) {
  const struct {
    const char* catches;
    const char* body_file_name;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* expected;  // the lines between From and X-Mailer
  } cases[] = {
      {"console input named by its file name", "-", "a@b", "", "",
       "Subject: Contents of console input\r\nTo: a@b\r\n"},
      {"path in the default subject cut to its base name", "D:\\data\\r.txt",
       "a@b", "", "",
       "Subject: Contents of file: D:\\data\\r.txt\r\nTo: a@b\r\n"},
      {"To line left out for an empty -t", "f", "", "", "",
       "Subject: Contents of file: f\r\nTo: \r\n"},
      {"To or Cc cleaned like the envelope", "f", "A (boss) <a@b>", "'C' c@d",
       "",
       "Subject: Contents of file: f\r\nTo: A (boss) <a@b>\r\n"
       "Cc: 'C' c@d\r\n"},
      {"Bcc shown in the header", "f", "a@b", "", "secret@x",
       "Subject: Contents of file: f\r\nTo: a@b\r\n"},
  };
  // Each row sets the same four fields, so no fresh settings are needed between rows.
  for (const auto& c : cases) {
    o().body_file_name = c.body_file_name;
    o().to_list = c.to;
    o().cc_list = c.cc;
    o().bcc_list = c.bcc;
    EXPECT_EQ(std::string(date_line) + "From: me@here\r\n" + c.expected +
                  x_mailer + "\r\n",
              compose())
        << c.catches;
  }
}

TEST_F(HeaderTest, WritesTheMimeLinesOfTheEncoding) {
  const std::string qp_lines =
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=ISO-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n";
  // `name` is given as it must stand between the quotes, with any escape already in it: x"y.bin is
  // passed as x\"y.bin.
  const auto base64_lines = [](const char* name) {
    return std::string("MIME-Version: 1.0\r\n") +
           "Content-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Disposition: inline; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n";
  };
  const struct {
    const char* catches;
    body_encoding encoding;
    const char* body_file_name;
    std::string expected;
  } cases[] = {
      {"quoted-printable lines missing", body_encoding::quoted_printable, "f",
       qp_lines},
      {"base64 lines missing or with the whole path", body_encoding::base64,
       "D:\\data\\report.bin", base64_lines("report.bin")},
      {"console input renamed in the base64 lines", body_encoding::base64, "-",
       base64_lines("-")},
      {"a quote in the file name breaking the header", body_encoding::base64,
       "D:\\data\\x\"y.bin", base64_lines("x\\\"y.bin")},
      {"an 8-bit file name written raw", body_encoding::base64,
       "D:\\data\\caf\xC3\xA9.bin",
       "MIME-Version: 1.0\r\n"
       "Content-Type: application/octet-stream; name=\"caf_.bin\";\r\n"
       " name*=UTF-8''caf%C3%A9.bin\r\n"
       "Content-Disposition: inline; filename=\"caf_.bin\";\r\n"
       " filename*=UTF-8''caf%C3%A9.bin\r\n"
       "Content-Transfer-Encoding: base64\r\n"},
      {"MIME lines written for uuencode", body_encoding::uuencode, "f", ""},
      {"MIME lines written for a plain body", body_encoding::none, "f", ""},
  };
  // uuencode and plain bodies expect an empty string, which means that X-Mailer follows the To
  // line directly.
  for (const auto& c : cases) {
    o().encoding = c.encoding;
    o().body_file_name = c.body_file_name;
    std::string block = compose();
    // "To: you@there" with its CR LF is 15 characters, so `start` is the first byte after that
    // line.
    size_t start = block.find("To: you@there\r\n") + 15;
    size_t end = block.find("X-Mailer:");
    EXPECT_EQ(c.expected, block.substr(start, end - start)) << c.catches;
  }
}

// A run of the old kind keeps its '_' form (above); under -charset the
// base64 body's name goes as a file beside the body does.
TEST_F(HeaderTest, Base64NameUnderCharsetAsReadersShowIt) {
  o().encoding = body_encoding::base64;
  o().charset = "iso-8859-1";
  o().body_file_name = "D:\\data\\caf\xE9.bin";
  std::string utf8;
  // A return of 0 means that the system itself gives file names in UTF-8. The byte E9 then goes
  // out as C3 A9 under the label UTF-8; elsewhere it stays E9 under the label of -charset.
  std::string value = file_name_in_utf8("x", &utf8) == 0
                          ? "UTF-8''caf%C3%A9.bin"
                          : "iso-8859-1''caf%E9.bin";
  std::string block = compose();
  size_t start = block.find("MIME-Version:");
  size_t end = block.find("X-Mailer:");
  // Must stop the test here: substr throws when its start is npos.
  ASSERT_NE(std::string::npos, start) << block;
  EXPECT_EQ(
      "MIME-Version: 1.0\r\n"
      "Content-Type: application/octet-stream; name*=" +
          value + "\r\nContent-Disposition: inline; filename*=" + value +
          "\r\nContent-Transfer-Encoding: base64\r\n",
      block.substr(start, end - start));
}

// The zone is given in minutes east of UTC, so 330 becomes +0530. When the reading does not know
// its zone (the field before the offset is 0), the line says -0000, which in RFC 5322 tells
// nothing about the local zone, unlike +0000.
TEST_F(HeaderTest, DateLineCarriesTheZone) {
  const struct {
    const char* catches;
    clock_reading now;
    const char* expected;
  } cases[] = {
      {"worked example", monday, date_line},
      {"half-hour zone east",
       {2024, 3, 31, 0, 23, 59, 59, 1, 330},
       "Date: Sun, 31 Mar 2024 23:59:59 +0530\r\n"},
      {"unknown zone not written as -0000",
       {2000, 1, 1, 6, 0, 0, 0, 0, 0},
       "Date: Sat, 01 Jan 2000 00:00:00 -0000\r\n"},
  };
  for (const auto& c : cases) {
    std::string block = compose(c.now);
    EXPECT_EQ(c.expected, block.substr(0, block.find("\r\n") + 2)) << c.catches;
  }
}

// True when `line` has the form of a Date line (RFC 5322, section 3.3):
// in `form`, "A" stands for an upper case letter, "a" for a lower case
// one, "9" for a digit and "s" for a sign; the names must be real ones.
bool is_date_line(const std::string& line) {
  const std::string form = "Date: Aaa, 99 Aaa 9999 99:99:99 s9999\r\n";
  // Equal lengths make every index of `form` valid in `line`, and also the two substr calls at the
  // end.
  if (line.size() != form.size()) {
    return false;
  }
  for (size_t i = 0; i < form.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool ok = form[i] == 'A'   ? isupper(c) != 0
              : form[i] == 'a' ? islower(c) != 0
              : form[i] == '9' ? isdigit(c) != 0
              : form[i] == 's' ? (c == '+' || c == '-')
                               : c == form[i];
    if (!ok) {
      return false;
    }
  }
  // Each name takes four places with its blank, so a real name starts at a multiple of 4. A name
  // not found gives npos, whose remainder is 3, and is refused as well.
  const std::string days = "Sun Mon Tue Wed Thu Fri Sat";
  const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  // The day name starts at 6, after "Date: ", and the month at 14, after a further eight
  // characters such as "Mon, 07 ".
  return days.find(line.substr(6, 3)) % 4 == 0 &&
         months.find(line.substr(14, 3)) % 4 == 0;
}

// The clock's reading, whatever it is, gives a Date line of RFC 5322's
// form, zone included.
TEST_F(HeaderTest, ComposesWithTheClock) {
  char block[header_block_size];
  size_t length = 0;
  clock_reading now;
  // The real clock gives a different line on each run, so only its form can be checked and not its
  // value.
  read_local_clock(&now);
  ASSERT_EQ(0, compose_header_block(o(), body_facts(), now, block, &length));
  std::string text(block, length);
  std::string first_line = text.substr(0, text.find("\r\n") + 2);
  EXPECT_TRUE(is_date_line(first_line)) << first_line;
  EXPECT_FALSE(is_date_line("Date: Mon, 7 Dec 1998 09:05:03 -0500\r\n"))
      << "the form check itself lets a one-digit day pass";
}

// Every value that enters a header line, and how a test sets it.
const struct {
  // The name the refusal starts with; it has to match the printed text exactly.
  const char* what;
  void (*set)(run_settings& s, const char* value);
} header_values[] = {
    {"-s", [](run_settings& s, const char* v) { s.subject = v; }},
    {"-t", [](run_settings& s, const char* v) { s.to_list = v; }},
    {"-c", [](run_settings& s, const char* v) { s.cc_list = v; }},
    {"-i",
     [](run_settings& s, const char* v) {
       // -i and -f both fill from_address. With from_given set, a refusal must name -i.
       s.from_address = v;
       s.from_given = 1;
     }},
    {"-f",
     [](run_settings& s, const char* v) {
       // from_given stays 0 here, so the same field must be reported as -f.
       s.login_name = v;
       s.from_address = v;
     }},
    {"stored sender",
     [](run_settings& s, const char* v) {
       snprintf(s.sender, sizeof s.sender, "%s", v);
     }},
    {"body file name",
     [](run_settings& s, const char* v) { s.body_file_name = v; }},
    {"-replyto", [](run_settings& s, const char* v) { s.reply_to = v; }},
    {"-attach",
     [](run_settings& s, const char* v) {
       // The count goes with the slot, because an entry beyond attachment_count is not part of the
       // run.
       s.attachments[0] = v;
       s.attachment_count = 1;
     }},
};

// A line break in a header value would add header lines of the caller's
// choosing.
TEST_F(HeaderTest, RefusesLineBreaksInValues) {
  for (const auto& v : header_values) {
    // CR LF, a lone LF and a lone CR are tried, because some mail programs end a line at any of
    // them.
    for (const char* bad : {"a\r\nBcc: x@y", "a\nb", "a\r"}) {
      // Fresh settings leave `bad` as the one value that can be refused, so the name printed is
      // certain.
      SetUp();
      v.set(o(), bad);
      std::string printed;
      EXPECT_EQ(7, check(&printed)) << v.what;
      EXPECT_EQ(
          std::string(v.what) + ": value holds a line break, nothing sent\n",
          printed);
    }
  }
}

// ESC, a form feed or DEL from a web form would reach the reader's screen
// or the page the run prints to; TAB is white space and stays.
TEST_F(HeaderTest, RefusesControlCharactersInValues) {
  for (const auto& v : header_values) {
    // The control character stands in the middle, at the end, alone and at the start, so a check
    // that skips the first or last byte is caught.
    for (const char* bad : {"a\x1b[31mb", "a\x0b", "\x0c", "a\x7f", "\x01z"}) {
      SetUp();
      v.set(o(), bad);
      std::string printed;
      EXPECT_EQ(7, check(&printed)) << v.what << " " << bad;
      EXPECT_EQ(std::string(v.what) +
                    ": value holds a control character, nothing sent\n",
                printed);
    }
    SetUp();
    // Goes through each option in turn, since TAB has to be allowed in all of them.
    v.set(o(), "a@b\tc");
    std::string printed;
    EXPECT_EQ(0, check(&printed)) << v.what << ": TAB refused";
  }
  // -b stands in no header, but in the progress line; its line breaks only
  // separate names.
  o().bcc_list = "a@b\r\nc@d\te@f";
  std::string printed;
  EXPECT_EQ(0, check(&printed)) << "line breaks in -b refused";
  // -b is tested apart from the table because it may hold line breaks. Other control characters
  // are refused in it too, here an ESC sequence inside a comment.
  o().bcc_list = "a@b (\x1b]0;x\x07)";
  EXPECT_EQ(7, check(&printed));
  EXPECT_EQ("-b: value holds a control character, nothing sent\n", printed);
}

// A To or Cc list goes on one line while that fits in 511 characters with
// its CR LF; past that it is folded between addresses, not refused.
TEST_F(HeaderTest, FoldsOnlyAToOrCcLineTooLongForOneLine) {
  std::string list;
  // Each address adds 21 characters, so the loop ends at 525, long enough for both cuts below.
  while (list.size() < 505) {
    list += "someone@example.org, ";
  }
  for (const char* head : {"To: ", "Cc: "}) {
    // "To: " and CR LF add 6 characters, so 505 gives a line of exactly 511 and 506 gives 512, the
    // first length that is folded.
    std::string fits = list.substr(0, 505);
    std::string longer = list.substr(0, 506);
    SetUp();
    (head[0] == 'T' ? o().to_list : o().cc_list) = fits.c_str();
    std::string block = compose();
    EXPECT_NE(std::string::npos, block.find(head + fits + "\r\n"))
        << head << "a line that fits folded";
    (head[0] == 'T' ? o().to_list : o().cc_list) = longer.c_str();
    block = compose();
    size_t start = block.find(head);
    size_t end = block.find("\r\n", start);
    // Three addresses of 21 characters with their ", " fill 66 of the 78.
    EXPECT_EQ(head + list.substr(0, 3 * 21 - 1),
              block.substr(start, end - start))
        << head << "not folded at the last address that fits 78 characters";
  }
}

// A line of 511 characters with its CR LF is sent; one more is refused,
// naming the line.
TEST_F(HeaderTest, RefusesLinesOverTheLimit) {
  // `around` is what the line holds besides the value, so that each row can work out its own
  // longest value.
  const struct {
    const char* catches;
    const char* line;
    const char* around;  // the line's text without the value
    void (*set)(run_settings& s, const char* value);
  } cases[] = {
      {"long subject sent", "Subject header line", "Subject: \r\n",
       [](run_settings& s, const char* v) { s.subject = v; }},
      {"long file name in the default subject sent", "Subject header line",
       "Subject: Contents of file: \r\n",
       [](run_settings& s, const char* v) { s.body_file_name = v; }},
      {"long -t sent", "To header line", "To: \r\n",
       [](run_settings& s, const char* v) { s.to_list = v; }},
      {"long base name in the base64 lines sent", "Content-Type header line",
       "Content-Type: application/octet-stream; name=\"\"\r\n",
       [](run_settings& s, const char* v) {
         // A given subject keeps the long file name out of the Subject line. Of the two lines that
         // carry it then, Content-Type has 49 characters around the name and Content-Disposition
         // 42, so Content-Type passes the limit first and is the one named.
         s.subject = "s";
         s.encoding = body_encoding::base64;
         s.body_file_name = v;
       }},
      {"long -i address sent", "From header line", "From: \r\n",
       [](run_settings& s, const char* v) {
         s.from_given = 1;
         s.from_address = v;
       }},
  };
  for (const auto& c : cases) {
    // For a subject, "Subject: " and CR LF take 11 characters, so 500 are left for the value. A -t
    // value of this kind has no comma, so it cannot be folded and must be refused.
    const size_t room = 511 - std::char_traits<char>::length(c.around);
    const std::string longest(room, 'v');
    const std::string too_long(room + 1, 'v');
    std::string printed;
    SetUp();
    c.set(o(), longest.c_str());
    // The longest value that fits must pass silently; otherwise a limit set one too low would go
    // unnoticed.
    EXPECT_EQ(0, check(&printed)) << c.catches << " (at the limit)";
    EXPECT_EQ("", printed) << c.catches;
    SetUp();
    c.set(o(), too_long.c_str());
    EXPECT_EQ(7, check(&printed)) << c.catches;
    EXPECT_EQ(std::string(c.line) +
                  ": value too long (at most 511 characters), nothing sent\n",
              printed)
        << c.catches;
  }
}

// Calls the composer without the checks that normally come first, to show that it keeps to the
// limit by itself. The lines before the one that does not fit stay in the block, and `length` and
// the NUL mark their end.
TEST_F(HeaderTest, ComposerStopsAtALineThatDoesNotFit) {
  const std::string too_long(600, 's');
  o().subject = too_long.c_str();
  char block[header_block_size + 1];
  // A guard byte just past the size the composer may use; it must still be there afterwards.
  block[header_block_size] = '\x5A';
  // A value that cannot be the result, so the length must have been stored even though the call
  // failed.
  size_t length = 99;
  EXPECT_EQ(header_does_not_fit,
            compose_header_block(o(), body_facts(), monday, block, &length));
  EXPECT_EQ(std::string(date_line) + "From: me@here\r\n",
            std::string(block, length));
  EXPECT_EQ('\0', block[length]);
  EXPECT_EQ('\x5A', block[header_block_size]);
}

// Quiet silences the message but not the status: the caller must still learn that nothing may be
// sent. Both kinds of refusal are tried, a forbidden character and a line over the limit.
TEST_F(HeaderTest, QuietRefusalPrintsNothing) {
  set_quiet(true);
  o().subject = "a\nb";
  std::string printed;
  EXPECT_EQ(7, check(&printed));
  EXPECT_EQ("", printed);
  const std::string too_long(600, 'x');
  o().subject = too_long.c_str();
  EXPECT_EQ(7, check(&printed));
  EXPECT_EQ("", printed);
}

// Without -charset a byte above 127 in a subject is let through, as is a TAB, and a run with
// nothing to refuse prints nothing.
TEST_F(HeaderTest, AcceptsOrdinaryValues) {
  o().subject = "caf\xE9\tand tabs";
  o().cc_list = "c@d";
  o().from_given = 1;
  o().from_address = "shop@web";
  std::string printed;
  EXPECT_EQ(0, check(&printed));
  EXPECT_EQ("", printed);
}

}  // namespace

namespace {

// The header lines of the run's message, with a body that the scan found
// to hold bytes above 127 or not.
std::string compose_with(const run_settings& settings, bool eight_bit,
                         const char* boundary = "") {
  // Takes the place of the body scan. `eight_bit` decides between 7bit and 8bit, and the boundary
  // is needed only when the message has attachments.
  body_facts facts;
  facts.eight_bit = eight_bit;
  snprintf(facts.boundary, sizeof facts.boundary, "%s", boundary);
  char block[header_block_size];
  size_t length = 0;
  EXPECT_EQ(0, compose_header_block(settings, facts, monday, block, &length));
  return std::string(block, length);
}

}  // namespace

// The added lines keep the order of the block: Date, Message-ID, From,
// Sender, Reply-to, Subject, To, Cc, the MIME lines, X-Mailer.
TEST_F(HeaderTest, AddedLinesKeepTheOrder) {
  // Every optional line is present at once, since a wrong order shows only when the neighbouring
  // lines are both there.
  snprintf(o().message_id, sizeof o().message_id, "<1.2.3@here>");
  o().from_address = "shop@web";
  o().from_given = true;
  // A given -replyto takes the place of the stored sender, which then stands in Sender alone.
  o().reply_to = "visitor@else";
  o().subject = "Order";
  o().cc_list = "cc@there";
  o().charset = "utf-8";
  EXPECT_EQ(std::string(date_line) +
                "Message-ID: <1.2.3@here>\r\n"
                "From: shop@web\r\n"
                "Sender: me@here\r\n"
                "Reply-to: visitor@else\r\n"
                "Subject: Order\r\n"
                "To: you@there\r\n"
                "Cc: cc@there\r\n"
                "MIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: 7bit\r\n" +
                x_mailer + "\r\n",
            compose_with(o(), false));
}

// One body encoding with a charset and the lines they must give. MIME-Version is the same for
// every row, so the test adds it.
struct text_lines_case {
  const char* catches;
  body_encoding encoding;
  const char* charset;
  bool eight_bit;
  const char* lines;  // between To and X-Mailer
};

const text_lines_case text_lines_cases[] = {
    {"an 8-bit body declared 7bit", body_encoding::none, "utf-8", true,
     "Content-Type: text/plain; charset=utf-8\r\n"
     "Content-Transfer-Encoding: 8bit\r\n"},
    {"-mime ignoring -charset", body_encoding::quoted_printable, "windows-1252",
     true,
     "Content-Type: text/plain; charset=windows-1252\r\n"
     "Content-Transfer-Encoding: quoted-printable\r\n"},
    {"a charset with ':' (a tspecial) left unquoted", body_encoding::none,
     "x:y", false,
     "Content-Type: text/plain; charset=\"x:y\"\r\n"
     "Content-Transfer-Encoding: 7bit\r\n"},
};

TEST_F(HeaderTest, CharsetNamesTheBodysCharset) {
  for (const text_lines_case& c : text_lines_cases) {
    o().encoding = c.encoding;
    o().charset = c.charset;
    std::string block = compose_with(o(), c.eight_bit);
    // Runs from the To line through X-Mailer without a gap, so an extra line between them fails
    // the search.
    std::string expected =
        std::string("To: you@there\r\nMIME-Version: 1.0\r\n") + c.lines +
        x_mailer;
    EXPECT_NE(std::string::npos, block.find(expected)) << c.catches << "\n"
                                                       << block;
  }
}

// With attachments the block's own Content-Type is multipart/mixed with the boundary, and the
// body's type and transfer encoding move into the header of its own part. X-Mailer directly after
// the boundary line shows that they are not written in both places.
TEST_F(HeaderTest, AttachmentsMakeTheMessageMultipart) {
  o().attachments[0] = "report.pdf";
  o().attachment_count = 1;
  o().charset = "utf-8";
  std::string block = compose_with(o(), true, "=_0123");
  EXPECT_NE(
      std::string::npos,
      block.find("MIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"=_0123\"\r\n" +
                 std::string(x_mailer)))
      << block;
  body_facts facts;
  facts.eight_bit = true;
  std::string part;
  ASSERT_EQ(0, compose_body_part_header(o(), facts, &part));
  EXPECT_EQ(
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n",
      part);
  // Only the empty line that ends the part's header is left. MIME takes a part without a
  // Content-Type as plain US-ASCII text.
  o().charset = nullptr;
  ASSERT_EQ(0, compose_body_part_header(o(), facts, &part));
  EXPECT_EQ("\r\n", part) << "a plain body without -charset has no lines";
}

struct part_case {
  const char* catches;
  const char* path;
  const char* charset;  // -charset, or null
  const char* expected;
  // Where the system reads a name in its code page and gives it in UTF-8
  // (Windows, code page 1252), when that differs.
  const char* expected_from_system;
};

// The type comes from the extension, whatever its letter case, and an unknown one gives
// application/octet-stream. A name in ASCII goes as a quoted string. Any other goes in the
// extended form alone, where the quote needs no backslash and becomes %22.
const part_case part_cases[] = {
    {"the extension's type missed in another letter case", "Scan.JPG", nullptr,
     "Content-Type: image/jpeg; name=\"Scan.JPG\"\r\n"
     "Content-Disposition: attachment; filename=\"Scan.JPG\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n",
     nullptr},
    {"an unknown extension given a type", "data.bin", nullptr,
     "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
     "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n",
     nullptr},
    {"a quote left raw, or the '_' form beside the RFC 2231 one (readers "
     "show that)",
     "a\"b\xC3\xA9.txt", nullptr,
     "Content-Type: text/plain; name*=UTF-8''a%22b%C3%A9.txt\r\n"
     "Content-Disposition: attachment; filename*=UTF-8''a%22b%C3%A9.txt\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n",
     // Two bytes of code page 1252, "Ã©".
     "Content-Type: text/plain; name*=UTF-8''a%22b%C3%83%C2%A9.txt\r\n"
     "Content-Disposition: attachment; filename*=UTF-8''a%22b%C3%83%C2%A9.txt"
     "\r\nContent-Transfer-Encoding: base64\r\n\r\n"},
    {"bytes of the -charset charset labelled by a guess", "caf\xE9.txt",
     "iso-8859-15",
     "Content-Type: text/plain; name*=iso-8859-15''caf%E9.txt\r\n"
     "Content-Disposition: attachment; filename*=iso-8859-15''caf%E9.txt\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n",
     "Content-Type: text/plain; name*=UTF-8''caf%C3%A9.txt\r\n"
     "Content-Disposition: attachment; filename*=UTF-8''caf%C3%A9.txt\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n"},
};

TEST_F(HeaderTest, AttachmentPartNamesTheFile) {
  std::string utf8;
  // Asks with a plain name whether this system gives file names in UTF-8, which decides the text
  // expected for names beyond ASCII.
  bool system_names = file_name_in_utf8("x", &utf8) == 0;
  for (const part_case& c : part_cases) {
    std::string part;
    ASSERT_EQ(0, compose_attachment_part_header(c.path, c.charset, &part))
        << c.catches;
    // A null expected_from_system means that both kinds of system give the same text.
    const char* expected = system_names && c.expected_from_system != nullptr
                               ? c.expected_from_system
                               : c.expected;
    EXPECT_EQ(expected, part) << c.catches;
  }
}

// A value to refuse under a given charset. `option` both selects the setting to fill and is the
// name the message must start with.
struct charset_refusal_case {
  const char* catches;
  const char* charset;
  const char* option;
  const char* value;
};

// An address outside ASCII needs SMTPUTF8, which takes UTF-8 alone.
const charset_refusal_case charset_refusals[] = {
    {"8-bit address in -t", "iso-8859-1", "-t", "j\xFC@example.org"},
    {"8-bit address in <> of -replyto", "iso-8859-15", "-replyto",
     "J\xFCrgen <j\xFC@example.org>"},
    {"8-bit address of -i", "windows-1252", "-i",
     "x@b\xE4"
     "cker.de"},
    {"8-bit address in -b", "iso-8859-1", "-b", "a@x, b\xE4@y"},
    {"address not in UTF-8 under utf-8", "utf-8", "-t", "j\xFC@example.org"},
    {"address cut inside a character under utf-8", "UTF8", "-b",
     "a@x, b\xC3@y"},
    {"line break in -replyto", "utf-8", "-replyto", "a@x\r\nBcc: z@y"},
    {"line break in an attached file's name", "utf-8", "-attach", "a\nb.txt"},
};

// The address decides, not the display name: in the -replyto row the name would be encoded, but
// the 8-bit address in the angle brackets cannot be. In the "UTF8" row C3 starts a two-byte
// character and "@" cannot continue it.
TEST_F(HeaderTest, RefusesWhatCannotGoIntoTheHeader) {
  for (const charset_refusal_case& c : charset_refusals) {
    SetUp();
    o().charset = c.charset;
    std::string option = c.option;
    if (option == "-t") {
      o().to_list = c.value;
    } else if (option == "-replyto") {
      o().reply_to = c.value;
    } else if (option == "-i") {
      o().from_address = c.value;
      o().from_given = true;
    } else if (option == "-b") {
      o().bcc_list = c.value;
    } else {
      // Every option not named above lands here, so a new one in the table needs its own branch.
      o().attachments[0] = c.value;
      o().attachment_count = 1;
    }
    std::string printed;
    EXPECT_EQ(7, check(&printed)) << c.catches;
    // Position 0 means that the message starts with the option. The rest is not compared, because
    // the reason differs from row to row.
    EXPECT_EQ(0u, printed.find(option + ": ")) << c.catches << ": " << printed;
  }
}

// Under -charset utf-8 an address in UTF-8 goes as it is (RFC 6532), its
// display name still as an encoded word, and the run asks for SMTPUTF8.
TEST_F(HeaderTest, Utf8AddressGoesAsItIsUnderUtf8) {
  // The expected name is in Q form, which takes 11 characters for it where base64 would take 12.
  o().charset = "utf-8";
  o().to_list = "J\xC3\xBCrgen <j\xC3\xBC@example.org>";
  std::string printed;
  ASSERT_EQ(0, check(&printed)) << printed;
  // The need for SMTPUTF8 comes from the address alone. The same display name with a plain ASCII
  // address must not ask for it, since a server without the extension can still take that message.
  EXPECT_TRUE(addresses_need_smtputf8(o()));
  EXPECT_NE(std::string::npos,
            compose_with(o(), false)
                .find("To: =?utf-8?Q?J=C3=BCrgen?= <j\xC3\xBC@example.org>"
                      "\r\n"));
  o().to_list = "J\xC3\xBCrgen <j@example.org>";
  EXPECT_FALSE(addresses_need_smtputf8(o())) << "a display name taken for an "
                                                "address";
}

// Display names and comments go as encoded words, addresses as typed; the
// lines keep to 76 characters.
// A ">" inside a quoted local part does not close the angle address: the
// comment after it is still a comment to encode, and the address is not
// taken for one with bytes above 127.
TEST_F(HeaderTest, AngleAddressEndsOutsideQuotedLocalPart) {
  o().charset = "utf-8";
  // Ending the address at the first ">" would leave b"@x.example> outside it and misread where the
  // comment starts. The name and the comment hold the same word, so both must give the same
  // encoded text.
  o().reply_to = "K\xC3\xB6ln <\"a>b\"@x.example> (K\xC3\xB6ln)";
  std::string printed;
  ASSERT_EQ(0, check(&printed)) << printed;
  EXPECT_NE(std::string::npos,
            compose_with(o(), false)
                .find("Reply-to: =?utf-8?B?S8O2bG4=?= <\"a>b\"@x.example> "
                      "(=?utf-8?B?S8O2bG4=?=)\r\n"));
}

TEST_F(HeaderTest, EncodesDisplayNamesAndSubject) {
  o().charset = "utf-8";
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow:
  // \x9Fe would be read as one number.
  o().subject =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  // The quotes are not part of the name, so they are removed before encoding. The comma inside
  // them goes into the encoded word and cannot be taken for a separator.
  o().from_address = "\"M\xC3\xBCller, J\xC3\xBCrgen\" <site@example.org>";
  o().from_given = true;
  // Only the text inside the parentheses is encoded; the parentheses, the addresses and the comma
  // between them stay as typed.
  o().to_list = "a@x (K\xC3\xB6ln), b@y";
  std::string block = compose_with(o(), false);
  EXPECT_NE(std::string::npos,
            block.find("From: =?utf-8?B?TcO8bGxlciwgSsO8cmdlbg==?= "
                       "<site@example.org>\r\n"))
      << block;
  EXPECT_NE(std::string::npos,
            block.find("Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n"))
      << block;
  EXPECT_NE(std::string::npos,
            block.find("To: a@x (=?utf-8?B?S8O2bG4=?=), b@y\r\n"))
      << block;
  // Without -charset the bytes go as typed.
  o().charset = nullptr;
  block = compose_with(o(), false);
  EXPECT_NE(std::string::npos, block.find("Subject: Gr\xC3\xBC\xC3\x9F"
                                          "e\r\n"));
}
