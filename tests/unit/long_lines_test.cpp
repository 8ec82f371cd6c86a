#include "encoders/long_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The longest run of bytes between line ends, found the slow way.
size_t longest_line(const std::string& text) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : text) {
    run = c == '\r' || c == '\n' ? 0 : run + 1;
    longest = run > longest ? run : longest;
  }
  return longest;
}

bool watch_finds(const std::string& text, size_t piece) {
  long_line_watch watch;
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t length = text.size() - at < piece ? text.size() - at : piece;
    watch.feed(text.data() + at, length);
  }
  return watch.found();
}

// Lines near the limit, ended by LF, CR LF, CR or CR CR LF, with the text
// fed in pieces that cut lines and line ends anywhere.
TEST(LongLineWatch, AgreesWithTheSlowCountInAnyPieces) {
  const char* const line_ends[] = {"\n", "\r\n", "\r", "\r\r\n"};
  std::mt19937 generator(11);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int lines = static_cast<int>(generator() % 6);
    for (int i = 0; i < lines; ++i) {
      size_t length =
          generator() % 3 == 0 ? 990 + generator() % 12 : generator() % 120;
      text += std::string(length, static_cast<char>('a' + i));
      text += line_ends[generator() % 4];
    }
    if (generator() % 2 == 0) {
      text += std::string(990 + generator() % 12, 'z');  // no line end
    }
    bool expected = longest_line(text) > mail_line_limit;
    for (size_t piece : {1, 7, 998, 999, 1000, 4096}) {
      EXPECT_EQ(expected, watch_finds(text, piece))
          << "round " << round << ", pieces of " << piece;
    }
  }
}

TEST(LongLineWatch, TheLimitItself) {
  const struct {
    const char* what;
    std::string text;
    bool found;
  } cases[] = {
      {"998 octets and CR LF", std::string(998, 'a') + "\r\n", false},
      {"999 octets and CR LF", std::string(999, 'a') + "\r\n", true},
      {"998 octets, no line end", std::string(998, 'a'), false},
      {"999 octets, no line end", "x\n" + std::string(999, 'a'), true},
      {"20,000 octets", std::string(20000, 'a') + "\n", true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.found, watch_finds(c.text, 64 * 1024)) << c.what;
  }
}

}  // namespace
