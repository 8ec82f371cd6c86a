#ifndef PLATFORM_HOST_NAME_MATCH_H
#define PLATFORM_HOST_NAME_MATCH_H

#include <stddef.h>

// True when `name`, a host name as the user gave it, matches `pattern`, one
// DNS name of a certificate's subjectAltName, of `pattern_length` bytes:
// letter for letter, ASCII case ignored; or, when the pattern's whole
// left-most label is "*" and at least two labels follow it, with that
// label standing for exactly one non-empty label of letters, digits and
// hyphens (RFC 9525, section 6.3). A pattern holding a NUL never matches.
// The same rules OpenSSL applies without partial wildcards.
bool host_name_matches(const char* pattern, size_t pattern_length,
                       const char* name);

#endif  // PLATFORM_HOST_NAME_MATCH_H
