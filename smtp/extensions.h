#ifndef SMTP_EXTENSIONS_H
#define SMTP_EXTENSIONS_H

#include <stddef.h>

// What a server offers in its reply to EHLO (RFC 5321, section 4.1.1.1),
// as far as the client uses it.
struct smtp_extensions {
  bool starttls = false;      // STARTTLS (RFC 3207)
  bool auth_plain = false;    // AUTH PLAIN (RFC 4616)
  bool auth_login = false;    // AUTH LOGIN
  bool auth_xoauth2 = false;  // AUTH XOAUTH2 (a bearer token)
};

// Notes what the EHLO reply line `line` (its `length` bytes without the
// line end) offers. The first line of the reply names the server and
// offers nothing: `first` says whether this is it. Lines that are not
// "250" followed by "-" or a space offer nothing. Keywords and mechanisms
// are matched in any letter case; the older form "AUTH=" counts too.
void note_ehlo_line(const char* line, size_t length, bool first,
                    smtp_extensions* out);

#endif  // SMTP_EXTENSIONS_H
