#ifndef PLATFORM_IDN_H
#define PLATFORM_IDN_H

#include <string>

// The ASCII form of the domain `utf8_domain` (UTF-8 text; a label of it may
// hold letters outside ASCII) into `*out`: each such label as its A-label,
// "xn--" and the Punycode of its letters (IDNA2008, RFC 5891, section 4),
// the labels in lower case. Returns 0, or nonzero when it is no valid
// international domain name, with `*out` untouched.
int domain_to_ascii(const std::string& utf8_domain, std::string* out);

#endif  // PLATFORM_IDN_H
