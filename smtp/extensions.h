#ifndef SMTP_EXTENSIONS_H
#define SMTP_EXTENSIONS_H

#include <stddef.h>
#include <stdint.h>

// What a server offers in its reply to EHLO (RFC 5321, section 4.1.1.1),
// as far as the client uses it.
struct smtp_extensions {
  bool starttls = false;      // STARTTLS (RFC 3207)
  bool auth_plain = false;    // AUTH PLAIN (RFC 4616)
  bool auth_login = false;    // AUTH LOGIN
  bool auth_xoauth2 = false;  // AUTH XOAUTH2 (a bearer token)
  bool size = false;          // SIZE (RFC 1870)
  // The largest message the server takes, from "SIZE <n>"; 0 when it
  // names no limit (or a limit that does not fit).
  uint64_t size_limit = 0;
  bool eightbitmime = false;  // 8BITMIME (RFC 6152)
  bool smtputf8 = false;      // SMTPUTF8 (RFC 6531)
  bool pipelining = false;    // PIPELINING (RFC 2920)
  bool chunking = false;      // CHUNKING, the BDAT command (RFC 3030)
};

// Notes what the EHLO reply line `line` (its `length` bytes without the
// line end) offers. The first line of the reply names the server and
// offers nothing: `first` says whether this is it. Lines that are not
// "250" followed by "-" or a space offer nothing. Keywords and mechanisms
// are matched in any letter case; the older form "AUTH=" counts too. SIZE
// counts as offered with or without its number; a number that is not all
// digits, or too large for 64 bits, leaves the limit at 0 (none known).
void note_ehlo_line(const char* line, size_t length, bool first,
                    smtp_extensions* out);

#endif  // SMTP_EXTENSIONS_H
