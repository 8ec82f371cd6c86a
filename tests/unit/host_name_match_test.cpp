/*
 * Checks host_name_matches, which takes the pattern as a pointer with a length and the name as a C
 * string. One test walks a table of pattern and name pairs with the verdict expected for each; the
 * other passes one array at two lengths, to show what a NUL byte inside the counted pattern does.
 */
#include "platform/host_name_match.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {

// The Windows build matches names itself; each row is what OpenSSL's
// X509_check_host says with partial wildcards refused, so that both builds
// take and refuse the same certificates.
TEST(HostNameMatch, FollowsTheCertificateNameRules) {
  // `catches` names the mistake a failing row would reveal, and is printed with the failure.
  // EXPECT_EQ lets the later rows run even then.
  const struct {
    const char* catches;
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"exact name refused", "mail.example.org", "mail.example.org", true},
      {"case taken into account", "MAIL.Example.ORG", "mail.example.org", true},
      {"prefix taken as a match", "mail.example.org", "mail.example.or", false},
      {"longer name taken as a match", "mail.example.org",
       "mail.example.org.evil", false},
      {"whole-label wildcard refused", "*.example.org", "mail.example.org",
       true},
      {"wildcard matched the bare domain", "*.example.org", "example.org",
       false},
      {"wildcard matched two labels", "*.example.org", "a.b.example.org",
       false},
      {"wildcard over a top-level domain", "*.org", "example.org", false},
      {"partial wildcard taken", "m*.example.org", "mail.example.org", false},
      {"wildcard in a later label taken", "mail.*.org", "mail.example.org",
       false},
      {"second star taken", "*.*.org", "a.example.org", false},
      {"wildcard over an A-label refused", "*.example.org",
       "xn--bcher-kva.example.org", true},
      {"wildcard over a label with an underscore", "*.example.org",
       "a_b.example.org", false},
      {"empty pattern matched", "", "example.org", false},
      {"8-bit byte compared without case", "caf\xC9.example", "caf\xE9.example",
       false},
  };
  for (const auto& c : cases) {
    // strlen ends the pattern at its first NUL, so no row here can hold an embedded one; that case
    // has its own test.
    EXPECT_EQ(c.matches,
              host_name_matches(c.pattern, strlen(c.pattern), c.name))
        << c.catches;
  }
}

TEST(HostNameMatch, PatternWithANulNeverMatches) {
  // "example.org\0.evil.example" read as a C string is the user's name.
  const char pattern[] = "example.org\0.evil.example";
  // The array holds 26 bytes with its final NUL, so 25 are passed here, the inner NUL among them;
  // strlen below stops at 11.
  EXPECT_FALSE(host_name_matches(pattern, sizeof pattern - 1, "example.org"));
  EXPECT_TRUE(host_name_matches(pattern, strlen(pattern), "example.org"));
}

}  // namespace
