/*
 * Checks the two ways a recipient list is read and the comparison between them. Cleaning turns the
 * raw lists into the envelope's text, the header reader turns a list into addresses, and
 * check_list_readings refuses a list on which the two disagree. The tests run over tables whose
 * `catches` text names the fault a failing row points to. Only the envelope tests need a fixture,
 * because build_envelope_recipients hands over a buffer that has to be freed.
 */
#include "frontend/recipients.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "frontend/settings.h"

namespace {

std::string clean(const char* list) {
  // Room for the whole list and its terminator, the longest result cleaning may give. The nonzero
  // fill keeps a missing terminator from being hidden by zeros.
  std::vector<char> out(strlen(list) + 1, '\x5A');
  clean_recipient_list(list, out.data());
  return out.data();
}

TEST(Recipients, CleansTableCases) {
  const struct {
    const char* catches;
    const char* list;
    const char* expected;
  } cases[] = {
      {"blank after a comma kept", "a@b.c, d@e.f", "a@b.c,d@e.f"},
      {"blanks around and inside kept", "  a @ b .c  ", "a@b.c"},
      {"comment before a comma kept", "a@b.c (Al), d@e.f", "a@b.c,d@e.f"},
      {"character after a comment tested", "(Al) a@b.c", " a@b.c"},
      {"character after a quoted name tested", "'Al' a@b.c", " a@b.c"},
      {"comments taken as nesting or chained", "(x)(y)a", "(y)a"},
      {"apostrophe in an address not starting a quoted part",
       "o'brien@x.y, a@b", "o"},
      {"text after a closed quoted part dropped", "o'b'c@x", "oc@x"},
      {"quote right after a comment not skipped", "(x)'y'z", "z"},
      {"tabs and line ends taken as blanks", "a\tb\nc", "a\tb\nc"},
      {"unclosed comment keeping its text", "(unclosed a@b", ""},
      {"text before an unclosed comment lost", "a@b (unclosed", "a@b"},
      {"blanks alone giving text", "   ", ""},
      {"blank right after a comment dropped", "(x) ", " "},
      {"quoted part at the end mishandled", "'n'", ""},
      {"comment inside an address kept", "a(b)c", "ac"},
      {"empty list mishandled", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, clean(c.list)) << c.catches;
  }
}

// envelope_ comes from the C allocator, so it is released with free: by build() before each new
// envelope, and by TearDown after the last one, even when an assertion ended the test early.
class EnvelopeTest : public ::testing::Test {
 protected:
  // Builds the envelope of `settings_` into `envelope_`.
  int build() {
    free(envelope_);
    return build_envelope_recipients(settings_, &envelope_);
  }
  void TearDown() override { free(envelope_); }
  run_settings settings_;
  char* envelope_ = nullptr;
};

// Cleaning comes before joining, so "(c)" adds neither text nor comma. In the last row "'C' c"
// cleans to " c", keeping the blank after the quoted part, and the joined text is "a, c,d".
TEST_F(EnvelopeTest, JoinsTheThreeLists) {
  const struct {
    const char* catches;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* expected;
  } cases[] = {
      {"to list not cleaned", "a@b (A), c@d", "", "", "a@b,c@d"},
      {"a cc list of blanks adding an empty entry", "a", "   ", "", "a"},
      {"an empty to list adding an empty first entry", "", "b", "", "b"},
      {"lists out of order", "a", "b", "c", "a,b,c"},
      {"empty cc giving an extra comma", "a", "", "c", "a,c"},
      {"no recipients giving text", "", "", "", ""},
      {"bcc missing", "", "", "x (X)", "x"},
      {"a to list that cleans to nothing adding an entry", "(c)", "", "y", "y"},
      {"empty entries kept inside and around the lists", ",a,,b,", " , ", ",c",
       "a,b,c"},
      {"cleaned cc not appended whole", "a", "'C' c", "d", "a, c,d"},
  };
  for (const auto& c : cases) {
    settings_.to_list = c.to;
    settings_.cc_list = c.cc;
    settings_.bcc_list = c.bcc;
    ASSERT_EQ(0, build()) << c.catches;
    EXPECT_STREQ(c.expected, envelope_) << c.catches;
    EXPECT_STREQ(c.to, settings_.to_list) << "raw list changed";
  }
}

// Nothing dropped: the buffer must hold three uncleanable lists and both
// commas (a sanitizer build sees any overrun).
TEST_F(EnvelopeTest, FitsListsThatCleaningCannotShorten) {
  // The envelope is 300 + 200 + 100 characters and two commas, 602 in all, plus the terminator.
  // The settings hold only pointers, so these strings must outlive the build.
  std::string to(300, 't'), cc(200, 'c'), bcc(100, 'b');
  settings_.to_list = to.c_str();
  settings_.cc_list = cc.c_str();
  settings_.bcc_list = bcc.c_str();
  ASSERT_EQ(0, build());
  EXPECT_EQ(to + "," + cc + "," + bcc, envelope_);
}

// How a header reader takes a list: the addresses, joined by "|", or
// null when the list is not one a reader takes as addresses alone.
TEST(HeaderAddresses, ReadsListsAsAHeaderReaderDoes) {
  const struct {
    const char* catches;
    const char* list;
    // Empty is not the same as null: "(x) (y)" is read successfully and holds no address, while
    // null means the reader must return false.
    const char* expected;
  } cases[] = {
      {"comma and blanks kept", "a@b.c, d@e.f", "a@b.c|d@e.f"},
      {"a comment taken as an address", "a@b (Al), (x) d@e", "a@b|d@e"},
      {"nested comments ended at the first ')'", "a@b ((x) y), c@d", "a@b|c@d"},
      {"an escaped ')' taken as the comment's end", "a@b (J\\), e@v, 'x)",
       "a@b"},
      {"a comma in a quoted string splitting it", "\"a,b\"@c", "\"a,b\"@c"},
      {"white space and comments inside kept", "  a . (x) b @ c .d  ",
       "a.b@c.d"},
      {"empty entries giving addresses", ",a@b,,", "a@b"},
      {"a domain literal refused", "a@[10.0.0.1]", "a@[10.0.0.1]"},
      {"a local name without a domain refused", "postmaster", "postmaster"},
      {"a list of comments giving an address", "(x) (y)", ""},
      {"two addresses in one entry taken", "a@b c@d", nullptr},
      {"a phrase taken for an address", "'Al' a@b", nullptr},
      {"an angle address taken", "Al <a@b>", nullptr},
      {"a group taken", "g: a@b;", nullptr},
      {"an unclosed comment taken", "a@b (x", nullptr},
      {"an unclosed quoted string taken", "\"a@b", nullptr},
      {"a stray ')' taken", "a@b)", nullptr},
      {"a dot without a word taken", "a.@b", nullptr},
      {"a quoted domain taken", "a@\"b\"", nullptr},
      {"a control character taken", "a@b\x1b", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> addresses;
    bool read = read_header_addresses(c.list, &addresses);
    ASSERT_EQ(c.expected != nullptr, read) << c.catches;
    if (read) {
      std::string joined;
      for (const std::string& a : addresses) {
        joined += (joined.empty() ? "" : "|") + a;
      }
      EXPECT_EQ(c.expected, joined) << c.catches;
    }
  }
}

// The envelope's cleaning against the header's reading: a list both take
// as the same addresses goes; any other is refused, naming its option.
TEST(ListReadings, RefusesListsTheEnvelopeReadsOtherwise) {
  const struct {
    const char* catches;
    const char* list;
    bool refused;
  } cases[] = {
      {"ordinary list refused", "a@x.example, b@x.example", false},
      {"comment after an address refused", "a@x.example (Al Smith)", false},
      {"comment before an address refused", "(Al) a@x.example", false},
      {"comma in a comment refused", "a@x.example (Smith, Al)", false},
      {"blanks inside an address refused", " a @ x.example ", false},
      {"escaped bracket hiding a recipient",
       "v@x.example (J\\), evil@y.example, 'x)", true},
      {"nested comment hiding a recipient",
       "v@x.example ((J), evil@y.example, (x)", true},
      {"quoted name dropping a shown recipient",
       "v@x.example, 'x, shown@y.example'", true},
      {"apostrophe in an address cutting it", "o'brien@x.example", true},
      {"tab splitting one entry in two", "a@x.example\tb@x.example", true},
      {"comment inside a word joining two", "a(x)b@x.example", true},
      {"quoted local part losing its blank", "\"a b\"@x.example", true},
  };
  // The printed line is compared below, so a quiet setting left by an earlier test must not carry
  // over.
  set_quiet(false);
  for (const auto& c : cases) {
    // Each list is tried under -t and then under -c. In the second round -t holds an ordinary
    // address, so a refusal can only come from the -c value and the message must name that option.
    for (bool cc : {false, true}) {
      run_settings settings;
      settings.to_list = cc ? "t@x.example" : c.list;
      settings.cc_list = cc ? c.list : "";
      testing::internal::CaptureStdout();
      int status = check_list_readings(settings);
      std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(c.refused ? 7 : 0, status) << c.catches;
      std::string line = std::string(cc ? "-c" : "-t") +
                         ": value reads as other recipients in the header "
                         "than in the envelope, nothing sent\n";
      // An accepted list must print nothing at all, so the output is compared in both cases.
      EXPECT_EQ(c.refused ? line : "", printed) << c.catches;
    }
  }
  // -b stands in no header: its names are the envelope's alone.
  run_settings settings;
  settings.bcc_list = "a@x.example\r\nb@x.example";
  EXPECT_EQ(0, check_list_readings(settings));
}

}  // namespace
