#include "platform/idn.h"

#include <idn2.h>

// Debian's libidn2. The input is mapped as UTS #46 asks (upper case to
// lower, NFC) before the IDNA2008 rules; the non-transitional mapping keeps
// "ß" and the final sigma, as IDNA2008 does. Not IDN2_USE_STD3_ASCII_RULES:
// with it libidn2 2.3 drops a character STD3 disallows ("a_\xC3\xBC" gives
// the A-label of "a\xC3\xBC") where it should fail; the caller checks the
// result's characters instead.
int domain_to_ascii(const std::string& utf8_domain, std::string* out) {
  char* ascii = nullptr;
  int status = idn2_to_ascii_8z(utf8_domain.c_str(), &ascii,
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (status != IDN2_OK) {
    return 1;
  }
  *out = ascii;
  idn2_free(ascii);
  return 0;
}
