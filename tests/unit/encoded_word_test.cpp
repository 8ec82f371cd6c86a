/*
 * Checks the encoded words made for header texts in three ways: exact output for short texts,
 * length and character boundaries for long ones, and a round trip through Python's own decoder.
 * encode_words returns a list of words, and the caller joins them, with a space on one line or
 * with a line break and a space when folded.
 */
#include "encoders/encoded_word.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/unit/python_decoder.h"

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

struct word_case {
  const char* catches;
  const char* text;
  const char* charset;
  const char* expected;
};

// The rows follow from the length of the encoded text. Six bytes of "üüü" take 8 characters in B
// and 18 in Q, so B wins; the phrase with the comma and brackets takes 31 in Q and 32 in B, so Q
// wins. The first row takes 24 either way, and Q is expected on such a tie.
const word_case word_cases[] = {
    {"Q form: space, '_', '=' and '?' left raw, or Q not taken when shorter",
     "caf\xE9 au lait _=?", "iso-8859-1",
     "=?iso-8859-1?Q?caf=E9_au_lait_=5F=3D=3F?="},
    {"B chosen though longer, or Q though longer", "\xC3\xBC\xC3\xBC\xC3\xBC",
     "utf-8", "=?utf-8?B?w7zDvMO8?="},
    {"specials of a phrase left raw in Q", "Fran\xE7ois Dupont, Jr (x)",
     "iso-8859-1", "=?iso-8859-1?Q?Fran=E7ois_Dupont=2C_Jr_=28x=29?="},
};

TEST(EncodedWord, EncodesTableCases) {
  for (const word_case& c : word_cases) {
    EXPECT_EQ(c.expected,
              joined(encode_words(c.text, strlen(c.text), c.charset, 75)))
        << c.catches;
  }
}

// Long texts make several words: none longer than the limit, none cutting
// a UTF-8 character, so each decodes alone.
TEST(EncodedWord, WordsKeepToTheLimitAndWholeCharacters) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    // Each round adds 3 + 1 + 2 = 6 bytes, 240 in all, far more than one word of 75 characters can
    // hold.
    text += "\xE2\x82\xAC \xC3\xBC";  // "€ ü"
  }
  for (size_t limit : {30, 66, 75}) {
    std::vector<std::string> words =
        encode_words(text.data(), text.size(), "UTF-8", limit);
    ASSERT_GT(words.size(), 1u);
    for (const std::string& word : words) {
      EXPECT_LE(word.size(), limit) << word;
      // Only Q words show where their bytes end: one closing on =E2, =82 or =C3 would have cut a
      // character. B words are checked for length alone here.
      if (word.compare(0, 10, "=?UTF-8?Q?") == 0) {
        EXPECT_EQ(std::string::npos, word.find("=E2?=")) << word;
        EXPECT_EQ(std::string::npos, word.find("=82?=")) << word;
        EXPECT_EQ(std::string::npos, word.find("=C3?=")) << word;
      }
    }
  }
  EXPECT_TRUE(encode_words("", 0, "utf-8", 75).empty());
}

// Python's decoder (email.header) reads back the text from the words,
// joined as a folded header line joins them.
const char decode_script[] = R"(
import sys
from email.header import decode_header
data = open(sys.argv[1], 'rb').read().decode('ascii')
out = b''.join(part if isinstance(part, bytes) else part.encode('latin-1')
               for part, charset in decode_header(data))
open(sys.argv[2], 'wb').write(out)
)";

// The 90 lead bytes in a row in the long text are not valid UTF-8, so the encoder must also bring
// back bytes that form no whole character.
TEST(EncodedWord, PythonDecodesTheText) {
  const struct {
    const char* catches;
    std::string text;
    const char* charset;
  } cases[] = {
      {"German text",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen",
       "utf-8"},
      {"long text over many words",
       std::string(200, 'x') + " \xE2\x82\xAC " + std::string(90, '\xC3') +
           std::string(1, '\xA9'),
       "utf-8"},
      {"every byte value but 0, as single bytes", "", "iso-8859-1"},
      {"spaces at both ends and runs of them", "  a   b  ", "utf-8"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The empty text in the table stands for the bytes 1 to 255, which are easier built than
    // written out.
    if (text.empty()) {
      for (int i = 1; i < 256; ++i) {
        text += static_cast<char>(i);
      }
    }
    std::vector<std::string> words =
        encode_words(text.data(), text.size(), c.charset, 66);
    std::string field;
    for (const std::string& word : words) {
      field += (field.empty() ? "" : "\r\n ") + word;
    }
    std::string decoded;
    int status = run_python_decoder(decode_script, field, &decoded);
    if (status == python_missing) {
      GTEST_SKIP() << "no Python to decode with";
    }
    ASSERT_EQ(0, status) << c.catches;
    EXPECT_EQ(text, decoded) << c.catches;
  }
}

}  // namespace
