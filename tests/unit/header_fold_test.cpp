/*
 * Checks how an address list is folded into a header field. address_list_pieces cuts the list
 * after its separating commas, and fold_field puts the pieces on lines up to a width, each ended
 * by CR LF, and returns the longest line's length. A table pins exact results, and a long list is
 * unfolded again to prove that nothing was lost.
 */
#include "frontend/message/header_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string folded(const char* head, const char* list, size_t width,
                   size_t* out_longest = nullptr) {
  std::string out;
  size_t longest = fold_field(head, address_list_pieces(list), width, &out);
  if (out_longest != nullptr) {
    *out_longest = longest;
  }
  return out;
}

struct fold_case {
  const char* catches;
  const char* list;
  size_t width;
  const char* expected;
};

// In the second row "To: aaa@x, bbb@x," is 17 characters and just fills the width, so only ccc@x
// moves down. A piece wider than the line stays whole, as long-address@x does at width 10.
const fold_case fold_cases[] = {
    {"a list that fits folded", "a@x, b@x", 78, "To: a@x, b@x\r\n"},
    {"a fold not put before the blank after a comma", "aaa@x, bbb@x, ccc@x", 17,
     "To: aaa@x, bbb@x,\r\n ccc@x\r\n"},
    {"no blank put after a comma that had none", "aaa@x,bbb@x,ccc@x", 14,
     "To: aaa@x,\r\n bbb@x,ccc@x\r\n"},
    {"a long address cut or joined to a full line",
     "a@x, "
     "long-address@x",
     10, "To: a@x,\r\n long-address@x\r\n"},
    {"a comma in a quoted name taken as a separator",
     "\"Doe, John\" <j@x>, k@x", 12, "To: \"Doe, John\" <j@x>,\r\n k@x\r\n"},
    {"a comma in a comment or angle brackets taken as a separator",
     "j@x (Doe, \\) John), <@a,@b:k@x>, l@x", 10,
     "To: j@x (Doe, \\) John),\r\n <@a,@b:k@x>,\r\n l@x\r\n"},
    {"a line of white space alone left behind", "a@x,   ", 4,
     "To: a@x,   \r\n"},
};

TEST(HeaderFold, FoldsBetweenAddresses) {
  for (const fold_case& c : fold_cases) {
    EXPECT_EQ(c.expected, folded("To:", c.list, c.width)) << c.catches;
  }
}

// Unfolding, which removes each CR LF before a blank, must give the list
// back as typed; every line keeps to the width.
TEST(HeaderFold, UnfoldsToTheListAsTyped) {
  std::string list;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    // Every third entry has a comma inside quotes, where no fold may come.
    list += (i % 3 == 0 ? "\"Name, " + n + "\" " : "(c) ") + "<user" + n +
            "@example.org>" + (i < 39 ? ", " : "");
  }
  size_t longest = 0;
  std::string out = folded("Cc:", list.c_str(), 78, &longest);
  size_t from = 0;
  size_t widest = 0;
  std::string unfolded;
  for (size_t end; (end = out.find("\r\n", from)) != std::string::npos;
       from = end + 2) {
    EXPECT_LE(end - from, 78u) << out.substr(from, end - from);
    // The 2 counts the CR LF, as the length from fold_field does.
    widest = std::max(widest, end - from + 2);
    unfolded += out.substr(from, end - from);
  }
  EXPECT_EQ(out.size(), from) << "the field does not end with CR LF";
  EXPECT_EQ("Cc: " + list, unfolded);
  EXPECT_EQ(widest, longest);
  // Each line adds 2 bytes, so this asks for more than ten lines.
  EXPECT_GT(out.size(), unfolded.size() + 20) << "nothing was folded";
}

}  // namespace
