#include "frontend/header.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/run_options.h"

namespace {

// Monday 7 December 1998, 09:05:03, five hours west of UTC.
const clock_reading monday = {1998, 12, 7, 1, 9, 5, 3, 1, -300};

const char date_line[] = "Date: Mon, 07 Dec 1998 09:05:03 -0500\r\n";
const char x_mailer[] =
    "X-Mailer: <Vintrel.exe -- Caldra for CGIs version 1.0.1>\r\n";

class HeaderTest : public ::testing::Test {
 protected:
  // A run as the option parse leaves it: sender "me@here", a body file,
  // one recipient, no subject.
  void SetUp() override {
    reset_run_options();
    snprintf(run_options.sender, sizeof run_options.sender, "me@here");
    run_options.body_file_name = "body.txt";
    run_options.to_list = "you@there";
  }

  std::string compose(const clock_reading& now = monday) {
    char block[header_block_size];
    size_t length = 0;
    EXPECT_EQ(0, compose_header_block_at(now, block, &length));
    EXPECT_EQ(std::char_traits<char>::length(block), length);
    return std::string(block, length);
  }

  // Runs the checks with standard output captured.
  int check(std::string* out_printed) {
    testing::internal::CaptureStdout();
    int status = check_header_values();
    *out_printed = testing::internal::GetCapturedStdout();
    return status;
  }
};

TEST_F(HeaderTest, PlainRunGivesTheBasicLines) {
  EXPECT_EQ(std::string(date_line) +
                "From: me@here\r\n"
                "Subject: Contents of file: body.txt\r\n"
                "To: you@there\r\n" +
                x_mailer + "\r\n",
            compose());
}

TEST_F(HeaderTest, FromAddressAddsSenderAndReplyTo) {
  run_options.from_address = "shop@web";
  run_options.from_given = 1;
  run_options.subject = "Order 42";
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
  run_options.from_address = "shop@web";
  run_options.from_given = 1;
  run_options.penguin = 1;
  EXPECT_EQ(std::string(date_line) +
                "From: shop@web\r\n"
                "Sender: me@here\r\n"
                "To: you@there\r\n" +
                x_mailer,
            compose());
  run_options.subject = "kept";
  EXPECT_NE(std::string::npos, compose().find("Subject: kept\r\n"))
      << "a given subject dropped under -penguin";
}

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
  for (const auto& c : cases) {
    run_options.body_file_name = c.body_file_name;
    run_options.to_list = c.to;
    run_options.cc_list = c.cc;
    run_options.bcc_list = c.bcc;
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
  const auto base64_lines = [](const char* name) {
    return std::string("MIME-Version: 1.0\r\n") +
           "Content-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Disposition: inline; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n";
  };
  const struct {
    const char* catches;
    int mime, base64, uuencode;
    const char* body_file_name;
    std::string expected;
  } cases[] = {
      {"quoted-printable lines missing", 1, 0, 0, "f", qp_lines},
      {"base64 taking priority over -mime", 1, 1, 1, "f", qp_lines},
      {"base64 lines missing or with the whole path", 0, 1, 0,
       "D:\\data\\report.bin", base64_lines("report.bin")},
      {"console input renamed in the base64 lines", 0, 1, 1, "-",
       base64_lines("-")},
      {"MIME lines written for uuencode", 0, 0, 1, "f", ""},
  };
  for (const auto& c : cases) {
    run_options.encode_mime = c.mime;
    run_options.encode_base64 = c.base64;
    run_options.encode_uuencode = c.uuencode;
    run_options.body_file_name = c.body_file_name;
    std::string block = compose();
    size_t start = block.find("To: you@there\r\n") + 15;
    size_t end = block.find("X-Mailer:");
    EXPECT_EQ(c.expected, block.substr(start, end - start)) << c.catches;
  }
}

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

TEST_F(HeaderTest, ComposesWithTheClock) {
  char block[header_block_size];
  size_t length = 0;
  ASSERT_EQ(0, compose_header_block(block, &length));
  std::string text(block, length);
  EXPECT_EQ(0u, text.find("Date: ")) << text;
}

// Every value that enters a header line: a line break in it would add
// header lines of the caller's choosing.
TEST_F(HeaderTest, RefusesLineBreaksInValues) {
  const struct {
    const char* what;
    void (*set)(const char* value);
  } values[] = {
      {"-s", [](const char* v) { run_options.subject = v; }},
      {"-t", [](const char* v) { run_options.to_list = v; }},
      {"-c", [](const char* v) { run_options.cc_list = v; }},
      {"-i",
       [](const char* v) {
         run_options.from_address = v;
         run_options.from_given = 1;
       }},
      {"-f",
       [](const char* v) {
         run_options.login_name = v;
         run_options.from_address = v;
       }},
      {"stored sender",
       [](const char* v) {
         snprintf(run_options.sender, sizeof run_options.sender, "%s", v);
       }},
      {"body file name", [](const char* v) { run_options.body_file_name = v; }},
  };
  for (const auto& v : values) {
    for (const char* bad : {"a\r\nBcc: x@y", "a\nb", "a\r"}) {
      SetUp();
      v.set(bad);
      std::string printed;
      EXPECT_EQ(7, check(&printed)) << v.what;
      EXPECT_EQ(
          std::string(v.what) + ": value holds a line break, nothing sent\n",
          printed);
    }
  }
}

// A line of 511 characters with its CR LF is sent; one more is refused,
// naming the line.
TEST_F(HeaderTest, RefusesLinesOverTheLimit) {
  const struct {
    const char* catches;
    const char* line;
    const char* around;  // the line's text without the value
    void (*set)(const char* value);
  } cases[] = {
      {"long subject sent", "Subject header line", "Subject: \r\n",
       [](const char* v) { run_options.subject = v; }},
      {"long file name in the default subject sent", "Subject header line",
       "Subject: Contents of file: \r\n",
       [](const char* v) { run_options.body_file_name = v; }},
      {"long -t sent", "To header line", "To: \r\n",
       [](const char* v) { run_options.to_list = v; }},
      {"long base name in the base64 lines sent", "Content-Type header line",
       "Content-Type: application/octet-stream; name=\"\"\r\n",
       [](const char* v) {
         run_options.subject = "s";
         run_options.encode_base64 = 1;
         run_options.body_file_name = v;
       }},
      {"long -i address sent", "From header line", "From: \r\n",
       [](const char* v) {
         run_options.from_given = 1;
         run_options.from_address = v;
       }},
  };
  for (const auto& c : cases) {
    const size_t room = 511 - std::char_traits<char>::length(c.around);
    const std::string longest(room, 'v');
    const std::string too_long(room + 1, 'v');
    std::string printed;
    SetUp();
    c.set(longest.c_str());
    EXPECT_EQ(0, check(&printed)) << c.catches << " (at the limit)";
    EXPECT_EQ("", printed) << c.catches;
    SetUp();
    c.set(too_long.c_str());
    EXPECT_EQ(7, check(&printed)) << c.catches;
    EXPECT_EQ(std::string(c.line) +
                  ": value too long (at most 511 characters), nothing sent\n",
              printed)
        << c.catches;
  }
}

TEST_F(HeaderTest, ComposerStopsAtALineThatDoesNotFit) {
  const std::string too_long(600, 's');
  run_options.subject = too_long.c_str();
  char block[header_block_size + 1];
  block[header_block_size] = '\x5A';
  size_t length = 99;
  EXPECT_EQ(7, compose_header_block_at(monday, block, &length));
  EXPECT_EQ(std::string(date_line) + "From: me@here\r\n",
            std::string(block, length));
  EXPECT_EQ('\0', block[length]);
  EXPECT_EQ('\x5A', block[header_block_size]);
}

TEST_F(HeaderTest, QuietRefusalPrintsNothing) {
  run_options.quiet = 1;
  run_options.subject = "a\nb";
  std::string printed;
  EXPECT_EQ(7, check(&printed));
  EXPECT_EQ("", printed);
  const std::string too_long(600, 'x');
  run_options.subject = too_long.c_str();
  EXPECT_EQ(7, check(&printed));
  EXPECT_EQ("", printed);
}

TEST_F(HeaderTest, AcceptsOrdinaryValues) {
  run_options.subject = "caf\xE9\tand tabs";
  run_options.cc_list = "c@d";
  run_options.from_given = 1;
  run_options.from_address = "shop@web";
  std::string printed;
  EXPECT_EQ(0, check(&printed));
  EXPECT_EQ("", printed);
}

}  // namespace
