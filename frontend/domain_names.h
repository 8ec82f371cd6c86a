#ifndef FRONTEND_DOMAIN_NAMES_H
#define FRONTEND_DOMAIN_NAMES_H

#include <string>

// `text`, an address or a list of addresses as typed for -t, -c, -b, -i, -f
// or -replyto, into `*out` with the domain of each address that holds bytes
// above 127 (UTF-8) in its ASCII form, an A-label for each label outside
// ASCII (IDNA2008). Quoted strings, comments and everything else stay as
// they are. Returns 0, or nonzero when such a domain is no valid
// international domain name.
int with_ascii_domains(const char* text, std::string* out);

#endif  // FRONTEND_DOMAIN_NAMES_H
