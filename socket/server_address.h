#ifndef SOCKET_SERVER_ADDRESS_H
#define SOCKET_SERVER_ADDRESS_H

#include <string>

// A server as the user writes it, split into the host and port texts that
// gensock_connect takes.
struct server_address {
  std::string host;
  std::string port;       // the text after the colon; may be empty
  bool has_port = false;  // false when no colon followed the host
};

// The status of split_server_address for an IPv6 address that is not
// written in brackets, or brackets that are not closed or are followed by
// anything but ":port".
constexpr int server_address_needs_brackets = 1;

// Splits `text` into host and port: "host" and "host:port" at the first
// colon, "[v6]" and "[v6]:port" at the closing bracket (the brackets are
// not part of the host). Returns 0 with `*out` set, or
// server_address_needs_brackets for a bare IPv6 address ("::1",
// "2001:db8::25:2525": two colons or more, and nothing but hex digits
// before the first) or a broken bracketed one; `*out` is then unchanged.
int split_server_address(const char* text, server_address* out);

#endif  // SOCKET_SERVER_ADDRESS_H
