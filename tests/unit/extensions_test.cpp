/*
 * Gives note_ehlo_line one line of an EHLO reply at a time and compares the offers it noted,
 * written out as one text. A row thus states which offers must be set and, by leaving names out,
 * which must not. The lines have no line end, and their length is passed separately.
 */
#include "smtp/extensions.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// The order is fixed, whatever order the line had. "size=0" means that SIZE was offered without a
// usable limit, while no "size" at all means it was not offered.
std::string offered(const smtp_extensions& e) {
  return std::string(e.starttls ? "starttls " : "") +
         (e.auth_plain ? "plain " : "") + (e.auth_login ? "login " : "") +
         (e.auth_xoauth2 ? "xoauth2 " : "") +
         (e.size ? "size=" + std::to_string(e.size_limit) + " " : "") +
         (e.eightbitmime ? "8bitmime " : "") + (e.smtputf8 ? "smtputf8 " : "") +
         (e.pipelining ? "pipelining " : "") + (e.chunking ? "chunking " : "");
}

struct ehlo_case {
  const char* catches;
  const char* line;
  // True for the first line of the reply, which carries the server's name and greeting, so even a
  // keyword there is no offer.
  bool first;
  const char* expected;
};

// 18446744073709551615 is the largest number 64 bits hold and is kept as it is. One more, a sign
// or a trailing letter makes the limit unusable, but SIZE still counts as offered, with limit 0.
// Keywords and mechanisms must match as whole words: PLAINX is not PLAIN, and X-AUTH is not AUTH.
const ehlo_case ehlo_cases[] = {
    {"STARTTLS missed", "250-STARTTLS", false, "starttls "},
    {"last line not read", "250 STARTTLS", false, "starttls "},
    {"keyword case taken into account", "250-StartTLS", false, "starttls "},
    {"mechanisms missed", "250-AUTH PLAIN LOGIN XOAUTH2", false,
     "plain login xoauth2 "},
    {"mechanism case taken into account", "250 auth login", false, "login "},
    {"older AUTH= form missed", "250-AUTH=PLAIN LOGIN", false, "plain login "},
    {"unknown mechanisms taken for known ones", "250-AUTH CRAM-MD5 PLAINX",
     false, ""},
    {"the greeting line read as an offer", "250-STARTTLS", true, ""},
    {"a keyword matched by its start", "250-STARTTLSX", false, ""},
    {"a parameter taken as a keyword", "250-SIZE STARTTLS", false, "size=0 "},
    {"the other offers missed", "250-8bitmime", false, "8bitmime "},
    {"SMTPUTF8 missed", "250-SMTPUTF8", false, "smtputf8 "},
    {"PIPELINING missed", "250-PIPELINING", false, "pipelining "},
    {"CHUNKING missed", "250 CHUNKING", false, "chunking "},
    {"the size limit missed", "250-SIZE 10240000", false, "size=10240000 "},
    {"SIZE without a limit taken as none offered", "250-SIZE", false,
     "size=0 "},
    {"the largest limit refused", "250-SIZE 18446744073709551615", false,
     "size=18446744073709551615 "},
    {"a limit past 64 bits wrapped", "250-SIZE 18446744073709551616", false,
     "size=0 "},
    {"a limit with a sign taken", "250-SIZE -5", false, "size=0 "},
    {"a limit with trailing letters taken", "250-SIZE 100k", false, "size=0 "},
    {"an offer named by its start", "250-PIPELININGX", false, ""},
    {"AUTH inside another keyword", "250-X-AUTH PLAIN", false, ""},
    {"a refusal read as an offer", "550-STARTTLS", false, ""},
    {"a line without the separator read", "250STARTTLS", false, ""},
    {"a bare code read past its end", "250", false, ""},
    {"spaces read past the end", "250-AUTH   ", false, ""},
};

TEST(EhloExtensions, NotesWhatEachLineOffers) {
  for (const ehlo_case& c : ehlo_cases) {
    // Offers gather in this object over the lines of a reply, so each row needs a new one.
    smtp_extensions e;
    note_ehlo_line(c.line, strlen(c.line), c.first, &e);
    EXPECT_EQ(c.expected, offered(e)) << c.catches;
  }
}

TEST(EhloExtensions, ReadsOnlyTheLengthGiven) {
  smtp_extensions e;
  const char line[] = "250-AUTH PLAIN LOGIN";
  // The array goes on with " LOGIN" after the given length; a scan up to the closing zero would
  // note login too.
  note_ehlo_line(line, strlen("250-AUTH PLAIN"), false, &e);
  EXPECT_EQ("plain ", offered(e)) << "read past the line's length";
}

}  // namespace
