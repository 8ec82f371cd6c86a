#include "frontend/recipients.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "frontend/settings.h"

namespace {

std::string clean(const char* list) {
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
      {"a to list that cleans to nothing adding an entry", "(c)", "", "y",
       "y"},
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
  std::string to(300, 't'), cc(200, 'c'), bcc(100, 'b');
  settings_.to_list = to.c_str();
  settings_.cc_list = cc.c_str();
  settings_.bcc_list = bcc.c_str();
  ASSERT_EQ(0, build());
  EXPECT_EQ(to + "," + cc + "," + bcc, envelope_);
}

}  // namespace
