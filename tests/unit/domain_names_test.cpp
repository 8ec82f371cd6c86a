/*
 * Runs address lists through with_ascii_domains: a domain outside ASCII must come back in its xn--
 * form, while display names, comments, quoted strings and ASCII domains keep every byte. Names
 * that cannot be turned into a valid host name must be refused with a status other than 0.
 */
#include "frontend/domain_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct domain_case {
  const char* catches;
  const char* text;
  const char* expected;  // null: refused
};

// A \x escape takes in every hex digit after it, so "\x9C" is closed before "CHER", whose C would
// otherwise join the number.
const domain_case domain_cases[] = {
    {"a domain outside ASCII sent as typed", "info@m\xC3\xBCller.example",
     "info@xn--mller-kva.example"},
    {"upper case kept, which no A-label holds",
     "zoe@B\xC3\x9C"
     "CHER.example",
     "zoe@xn--bcher-kva.example"},
    {"the display name or brackets changed",
     "J\xC3\xBCrgen <j@m\xC3\xBCller.example>",
     "J\xC3\xBCrgen <j@xn--mller-kva.example>"},
    {"every address of a list not converted",
     "a@\xC3\xBC.example, b@example.org\tc@\xC3\xB6.example",
     "a@xn--tda.example, b@example.org\tc@xn--nda.example"},
    {"an '@' in a comment or quoted string taken for an address",
     "\"x@\xC3\xBC\" <a@b.example> (at@\xC3\xB6 \\) q@\xC3\xBC)",
     "\"x@\xC3\xBC\" <a@b.example> (at@\xC3\xB6 \\) q@\xC3\xBC)"},
    {"an ASCII domain touched", "x@Example.ORG (J\xC3\xBCrgen)",
     "x@Example.ORG (J\xC3\xBCrgen)"},
    {"an empty label let through", "x@\xC3\xBC..example", nullptr},
    {"a character no host name holds let through", "x@a_\xC3\xBC.example",
     nullptr},
    {"a label starting with a hyphen let through", "x@-\xC3\xBC.example",
     nullptr},
    {"a trailing dot let through", "x@\xC3\xBC.example.", nullptr},
    {"bytes that are no UTF-8 converted", "x@\xFC.example", nullptr},
};

TEST(DomainNames, SendsAsciiFormOfInternationalDomains) {
  for (const domain_case& c : domain_cases) {
    std::string out;
    int status = with_ascii_domains(c.text, &out);
    if (c.expected == nullptr) {
      EXPECT_NE(0, status) << c.catches << ": " << out;
    } else {
      // A text refused by mistake ends the whole test here, as there is no output to compare; a
      // wrong conversion is noted and the loop goes on.
      ASSERT_EQ(0, status) << c.catches;
      EXPECT_EQ(c.expected, out) << c.catches;
    }
  }
}

// A label may be 63 characters long, no more, also beside one that is
// converted.
TEST(DomainNames, RefusesLabelTooLong) {
  // The ü beside it makes the name go through conversion, so the plain label is measured there: 63
  // characters pass, and the one added below makes 64.
  std::string label(63, 'a');
  std::string out;
  EXPECT_EQ(0, with_ascii_domains(("x@\xC3\xBC." + label + ".example").c_str(),
                                  &out));
  EXPECT_EQ("x@xn--tda." + label + ".example", out);
  label += 'a';
  EXPECT_NE(
      0, with_ascii_domains(("x@\xC3\xBC." + label + ".example").c_str(), &out))
      << out;
}

}  // namespace
