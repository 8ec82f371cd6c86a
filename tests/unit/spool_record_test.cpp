/*
 * Checks the text form of a spool record and the names of spool files. A record with awkward
 * values is written, parsed again and compared field by field, and then near misses of a valid
 * record are parsed for their exact status. The name test mixes generated and handwritten names
 * and checks which ones remain and in what order.
 */
#include "spool/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spool/names.h"

namespace {

// The values strain the format: an empty helo, a comma list with a tab, a space, backslashes, a
// line break and the largest 64-bit number. The literal "%41" would come back as "A" if the
// percent sign itself were not escaped.
spool_record full_record() {
  spool_record record;
  record.server = "[2001:db8::25]:587";
  record.helo = "";
  record.sender = "me@x.y";
  record.recipients = "a@b.c, 100%@d.e,\tf@g.h";
  record.starttls = true;
  record.insecure = true;
  record.auth_user = "user name";
  record.pass_file = "/etc/pass\nfile %41";
  record.ca_file = "C:\\certs\\ca.pem";
  record.header_end = 18446744073709551615u;
  return record;
}

// Compares by field so that a failure names the one that differs; a field added to the record
// needs a line here, or its loss goes unnoticed.
void expect_same(const spool_record& a, const spool_record& b) {
  EXPECT_EQ(a.server, b.server);
  EXPECT_EQ(a.helo, b.helo);
  EXPECT_EQ(a.sender, b.sender);
  EXPECT_EQ(a.recipients, b.recipients);
  EXPECT_EQ(a.starttls, b.starttls);
  EXPECT_EQ(a.implicit_tls, b.implicit_tls);
  EXPECT_EQ(a.esmtp, b.esmtp);
  EXPECT_EQ(a.insecure, b.insecure);
  EXPECT_EQ(a.xoauth2, b.xoauth2);
  EXPECT_EQ(a.auth_user, b.auth_user);
  EXPECT_EQ(a.pass_file, b.pass_file);
  EXPECT_EQ(a.ca_file, b.ca_file);
  EXPECT_EQ(a.header_end, b.header_end);
}

// A value with a line break, "%" or a tab must come back as it went: the
// file name of a pass file may hold any of them.
TEST(SpoolRecord, ReadsBackWhatItWrote) {
  spool_record record = full_record();
  // Message text follows the record at once, so the parser has to stop at the record's end and
  // report that place in length.
  std::string text = format_spool_record(record) + "Subject: x\r\n";
  spool_record read;
  size_t length = 0;
  ASSERT_EQ(0, parse_spool_record(text.data(), text.size(), &read, &length));
  expect_same(record, read);
  EXPECT_EQ("Subject: x\r\n", text.substr(length));
  // Leaves out the last two bytes, the line breaks that form the closing empty line, as the search
  // would otherwise find them.
  EXPECT_EQ(std::string::npos, text.substr(0, length - 2).find("\n\n"))
      << "a value's line break left in the record";
}

TEST(SpoolRecord, RefusesWhatItWouldNotWrite) {
  const std::string good = format_spool_record(full_record());
  // The least a record needs, still without its closing empty line. The cases built on it add one
  // bad line and that empty line, so the bad line alone can cause the refusal; the last case adds
  // just the empty line and must parse.
  const std::string head = "vintrel-spool 1\nserver s\nrecipients r\n";
  const struct {
    const char* catches;
    std::string text;
    int status;
  } cases[] = {
      {"a record cut before its empty line taken", good.substr(0, 40),
       spool_record_incomplete},
      {"another file's first line taken", "From: x\n\n", spool_record_invalid},
      {"a later format taken", "vintrel-spool 2\nserver s\n\n",
       spool_record_invalid},
      {"an unknown line skipped", head + "bcc x\n\n", spool_record_invalid},
      {"a flag other than 0 or 1 taken", head + "starttls yes\n\n",
       spool_record_invalid},
      {"a broken escape taken", head + "helo a%4\n\n", spool_record_invalid},
      {"a line without a value taken", head + "helo\n\n", spool_record_invalid},
      {"a record without a server taken", "vintrel-spool 1\nrecipients r\n\n",
       spool_record_invalid},
      {"a record without recipients taken", "vintrel-spool 1\nserver s\n\n",
       spool_record_invalid},
      {"a header end that is no number taken", head + "header-end -1\n\n",
       spool_record_invalid},
      {"the least record refused", head + "\n", 0},
  };
  for (const auto& c : cases) {
    spool_record read;
    size_t length = 0;
    EXPECT_EQ(c.status,
              parse_spool_record(c.text.data(), c.text.size(), &read, &length))
        << c.catches;
  }
}

TEST(SpoolNames, KeepsMessagesOldestFirst) {
  std::string first;
  std::string temporary;
  ASSERT_EQ(0, make_spool_name(spool_name_kind::message, &first));
  ASSERT_EQ(0, make_spool_name(spool_name_kind::temporary, &temporary));
  // A kept name has 20 digits, a hyphen, 12 lowercase hex digits and ".msg". The near misses have
  // capital hex digits, or 19 digits and 13 hex digits, which gives the same total length. With
  // the leading zeros, text order equals number order.
  std::vector<std::string> names = {
      "00000000000000000002-000000000000.msg",
      temporary,
      first,
      "00000000000000000001-ffffffffffff.msg",
      "00000000000000000001-ffffffffffff.reply",
      "00000000000000000001-FFFFFFFFFFFF.msg",
      "0000000000000000001-ffffffffffff0.msg",
      "failed",
  };
  // Filters and sorts in place: eight names go in and three come out. The name made just now sorts
  // last, after numbers 1 and 2.
  order_message_names(&names);
  const std::vector<std::string> expected = {
      "00000000000000000001-ffffffffffff.msg",
      "00000000000000000002-000000000000.msg", first};
  EXPECT_EQ(expected, names) << "a temporary or foreign name taken, or the "
                                "order not the order of keeping";
  EXPECT_EQ("00000000000000000001-ffffffffffff.reply",
            reply_file_name("00000000000000000001-ffffffffffff.msg"));
}

}  // namespace
