#include "frontend/message/search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct search_case {
  const char* catches;
  std::string pattern;
  std::string text;
  bool found;
  uint64_t at;  // where the first match begins
};

const search_case search_cases[] = {
    {"a match in one piece missed", "\r\n\r\n", "ab\r\n\r\ncd", true, 2},
    {"the first match not the one given", "=_x", "=_x and =_x", true, 0},
    {"a partial match taken", "\r\n\r\n", "a\r\n\rb\r\n", false, 0},
    {"a match at the very end missed", "=_b", "aaaa=_b", true, 4},
    {"a later match after a near miss lost", "aab", "aaab", true, 1},
    {"an empty text matched", "\r\n\r\n", "", false, 0},
};

// Every row is fed whole and then cut at every place and in pieces of
// every size: a match across a boundary, or one begun in a piece smaller
// than the pattern, is found at the same place.
TEST(TextSearch, FindsTheFirstMatchHoweverTheTextIsCut) {
  for (const search_case& c : search_cases) {
    for (size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
      text_search search(c.pattern);
      for (size_t at = 0; at < c.text.size(); at += piece) {
        search.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
      }
      search.feed("", 0);
      EXPECT_EQ(c.found, search.found()) << c.catches << ", pieces " << piece;
      if (c.found && search.found()) {
        EXPECT_EQ(c.at, search.found_at()) << c.catches << ", pieces " << piece;
      }
    }
  }
}

TEST(TextSearch, KeepsTheFirstMatchOnceFound) {
  text_search search("ab");
  EXPECT_TRUE(search.feed("xxab", 4));
  EXPECT_TRUE(search.feed("ab", 2));
  EXPECT_EQ(2u, search.found_at()) << "a later match took the first's place";
}

}  // namespace
