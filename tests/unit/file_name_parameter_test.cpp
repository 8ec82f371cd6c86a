#include "frontend/message/file_name_parameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pieces joined with "|" between them.
std::string joined(const char* attribute, const char* name) {
  std::string out;
  for (const fold_piece& piece : file_name_parameter(attribute, name)) {
    out += (out.empty() ? "" : "|") + piece.text;
  }
  return out;
}

struct name_case {
  const char* catches;
  const char* name;
  const char* expected;
};

const name_case name_cases[] = {
    {"a plain name changed", "report.bin", " filename=\"report.bin\""},
    {"a quote or backslash breaking the quoted string", "say \"hi\"\\.bin",
     " filename=\"say \\\"hi\\\"\\\\.bin\""},
    {"UTF-8 not declared, or one '_' per byte", "caf\xC3\xA9 na\xC3\xAFve.txt",
     " filename=\"caf_ na_ve.txt\";| "
     "filename*=UTF-8''caf%C3%A9%20na%C3%AFve.txt"},
    {"bytes that are no UTF-8 declared as UTF-8", "caf\xE9.txt",
     " filename=\"caf_.txt\";| filename*=ISO-8859-1''caf%E9.txt"},
    {"an overlong UTF-8 form taken as UTF-8", "\xC0\xAF.txt",
     " filename=\"__.txt\";| filename*=ISO-8859-1''%C0%AF.txt"},
    {"specials of an extended value left raw", "a'b*c%d=e\xC3\xA9",
     " filename=\"a'b*c%d=e_\";| filename*=UTF-8''a%27b%2Ac%25d%3De%C3%A9"},
};

TEST(FileNameParameter, QuotesAndEncodesTheName) {
  for (const name_case& c : name_cases) {
    EXPECT_EQ(c.expected, joined("filename", c.name)) << c.catches;
  }
}

// What readers show: one that takes the first parameter, or only the plain
// one, shows the '_' form when it stands beside the extended one, so a
// file beside the body gives its name in the extended form alone, labelled
// with the charset its bytes are in.
struct form_case {
  const char* catches;
  const char* name;
  const char* charset;
  const char* expected;
};

const form_case form_cases[] = {
    {"an ASCII name not given plainly", "report.bin", nullptr,
     " filename=\"report.bin\""},
    {"the '_' form sent beside the real name",
     "r\xC3\xA9sum\xC3\xA9 \xC3\xA9.bin", nullptr,
     " filename*=UTF-8''r%C3%A9sum%C3%A9%20%C3%A9.bin"},
    {"bytes of the run's charset labelled by a guess", "caf\xE9.txt",
     "windows-1252", " filename*=windows-1252''caf%E9.txt"},
    {"a label with ':' breaking the parameter", "caf\xE9.txt",
     "ISO_8859-1:1987", " filename*=ISO-8859-1''caf%E9.txt"},
};

TEST(FileNameParameter, ExtendedFormAloneForReaders) {
  for (const form_case& c : form_cases) {
    std::string out;
    for (const fold_piece& piece : file_name_parameter(
             "filename", c.name, c.charset, file_name_form::extended_alone)) {
      out += (out.empty() ? "" : "|") + piece.text;
    }
    EXPECT_EQ(c.expected, out) << c.catches;
  }
}

// A long name goes in numbered sections, each on a line of at most 78
// characters, none cutting a "%XX" apart; joined they give the whole value.
TEST(FileNameParameter, LongNameGoesInSections) {
  std::string name;
  for (int i = 0; i < 100; ++i) {
    name += i % 7 == 0 ? "x" : "\xC3\xA9";
  }
  std::vector<fold_piece> pieces = file_name_parameter("name", name.c_str());
  ASSERT_GT(pieces.size(), 3u);
  std::string value;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& text = pieces[i].text;
    std::string head = " name*" + std::to_string(i - 1) + "*=";
    ASSERT_EQ(head, text.substr(0, head.size())) << text;
    EXPECT_LE(text.size(), fold_width) << text;
    bool last = i + 1 == pieces.size();
    EXPECT_EQ(last ? std::string::npos : text.size() - 1, text.find(';'))
        << text;
    std::string section =
        text.substr(head.size(), text.size() - head.size() - (last ? 0 : 1));
    size_t percent = section.rfind('%');
    EXPECT_TRUE(percent == std::string::npos || percent + 3 <= section.size())
        << "a %XX cut apart: " << section;
    value += section;
  }
  std::string expected = "UTF-8''";
  for (int i = 0; i < 100; ++i) {
    expected += i % 7 == 0 ? "x" : "%C3%A9";
  }
  EXPECT_EQ(expected, value);
}

}  // namespace
