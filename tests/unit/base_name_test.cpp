/*
 * Checks that base_file_name gives the text after the last separator of a path, with backslash and
 * colon as separators and the slash as one where is_path_separator says so.
 */
#include "encoders/base_name.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(BaseName, TakesTheLastComponent) {
  const struct {
    const char* catches;
    const char* path;
    const char* expected;
  } cases[] = {
      {"backslash not a separator", "D:\\data\\report.bin", "report.bin"},
      {"drive colon not a separator", "D:report.bin", "report.bin"},
      {"console input name changed", "-", "-"},
      {"plain name changed", "report.bin", "report.bin"},
      {"trailing separator not giving the empty text", "dir\\", ""},
      {"empty path mishandled", "", ""},
      {"first separator taken instead of the last", "a:b\\c:d", "d"},
      {"8-bit letters taken for separators", "caf\xE9\\na\xEFve.txt",
       "na\xEFve.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.expected, base_file_name(c.path)) << c.catches;
  }
}

// POSIX paths separate with "/", so the temporary file of console input
// gives its own name; on Windows "/" stays part of the name.
TEST(BaseName, SlashSeparatesWhereTheSystemSaysSo) {
  const bool slash = is_path_separator('/');
  EXPECT_STREQ(slash ? "qmxa1B2c3" : "/tmp/qmxa1B2c3",
               base_file_name("/tmp/qmxa1B2c3"));
  // Where the slash does not separate, the backslash is the last separator and "c/d" remains.
  EXPECT_STREQ(slash ? "d" : "c/d", base_file_name("a:b\\c/d"));
}

TEST(BaseName, PointsIntoTheGivenText) {
  const char path[] = "a\\b";
  // Compares pointers, not texts: the result must be the caller's own bytes at index 2, so it
  // lives no longer than the path.
  EXPECT_EQ(path + 2, base_file_name(path));
}

}  // namespace
