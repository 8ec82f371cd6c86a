#include "socket/server_address.h"

#include <string.h>

// The colons of an IPv6 address would be taken for the one before the
// port, and no split of "2001:db8::25:2525" is sure to be the meant one: so
// such an address needs brackets (as in URLs, RFC 3986, section 3.2.2).
// Names cannot hold colons, and a first group of hex digits followed by a
// second colon is no name followed by a port.
static bool is_bare_ipv6(const char* text) {
  const char* first = strchr(text, ':');
  if (first == nullptr || strchr(first + 1, ':') == nullptr) {
    return false;
  }
  for (const char* p = text; p < first; ++p) {
    if (strchr("0123456789abcdefABCDEF", *p) == nullptr) {
      return false;
    }
  }
  return true;
}

static void split_at(const char* text, const char* end, const char* colon,
                     server_address* out) {
  out->host.assign(text, end);
  out->has_port = colon != nullptr;
  out->port = colon != nullptr ? colon + 1 : "";
}

int split_server_address(const char* text, server_address* out) {
  if (text[0] != '[') {
    if (is_bare_ipv6(text)) {
      return server_address_needs_brackets;
    }
    const char* colon = strchr(text, ':');
    split_at(text, colon != nullptr ? colon : text + strlen(text), colon, out);
    return 0;
  }
  const char* close = strchr(text, ']');
  if (close == nullptr || close == text + 1 ||
      (close[1] != '\0' && close[1] != ':')) {
    return server_address_needs_brackets;
  }
  split_at(text + 1, close, close[1] == ':' ? close + 1 : nullptr, out);
  return 0;
}
