#include "platform/net.h"

#include <stdio.h>
#include <string.h>

#include "platform/debug.h"

// getaddrinfo, getnameinfo and gethostbyname are the same calls on every
// system, so one file serves both builds.

// Copies one resolver answer with `port` put in; false for a family other
// than IPv4 and IPv6, or an answer that does not fit.
static bool copy_address(const addrinfo* answer, uint16_t port,
                         net_address* out) {
  size_t length = static_cast<size_t>(answer->ai_addrlen);
  if ((answer->ai_family != AF_INET && answer->ai_family != AF_INET6) ||
      length > sizeof out->storage) {
    return false;
  }
  memset(&out->storage, 0, sizeof out->storage);
  memcpy(&out->storage, answer->ai_addr, length);
  if (answer->ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out->storage)->sin_port = port;
  } else {
    reinterpret_cast<sockaddr_in6*>(&out->storage)->sin6_port = port;
  }
  out->family = answer->ai_family;
  out->length = static_cast<int>(length);
  return true;
}

// No service is given to the resolver: the port was found before, with the
// rules the socket layer has for a service text.
int net_resolve(const char* host, uint16_t port,
                std::vector<net_address>* out) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* answers = nullptr;
  int result = getaddrinfo(host, nullptr, &hints, &answers);
  if (result != 0) {
    char line[64];
    snprintf(line, sizeof line, "getaddrinfo failed: %d", result);
    debug_write(line);
    return 1;
  }
  size_t before = out->size();
  for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
    net_address address;
    if (copy_address(a, port, &address)) {
      out->push_back(address);
    }
  }
  freeaddrinfo(answers);
  return out->size() > before ? 0 : 1;
}

int net_address_text(const net_address& address, std::string* out) {
  char text[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address.storage),
                  static_cast<socklen_t>(address.length), text, sizeof text,
                  nullptr, 0, NI_NUMERICHOST) != 0) {
    return 1;
  }
  *out = text;
  return 0;
}

// getaddrinfo gives no aliases; gethostbyname still does.
int net_host_names(const char* name, std::vector<std::string>* out) {
  hostent* entry = gethostbyname(name);
  if (entry == nullptr) {
    return 1;
  }
  if (entry->h_name != nullptr) {
    out->push_back(entry->h_name);
  }
  for (char** alias = entry->h_aliases; alias != nullptr && *alias != nullptr;
       ++alias) {
    out->push_back(*alias);
  }
  return 0;
}
