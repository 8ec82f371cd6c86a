#include "socket/server_address.h"

#include <gtest/gtest.h>

namespace {

struct split_case {
  const char* catches;
  const char* text;
  const char* host;
  const char* port;  // null: no port given
};

const split_case split_cases[] = {
    {"a plain name given a port", "mail.test", "mail.test", nullptr},
    {"port not split off at the colon", "mail.test:2525", "mail.test", "2525"},
    {"empty port taken as no port", "mail.test:", "mail.test", ""},
    {"split at a later colon", "mail.test:smtp:x", "mail.test", "smtp:x"},
    {"a dotted address changed", "127.0.0.1:25", "127.0.0.1", "25"},
    {"brackets kept in the host", "[::1]", "::1", nullptr},
    {"port after brackets lost", "[::1]:2525", "::1", "2525"},
    {"service name after brackets lost", "[2001:db8::25]:smtp", "2001:db8::25",
     "smtp"},
    {"empty port after brackets taken as none", "[::1]:", "::1", ""},
    {"zone of a link-local address cut", "[fe80::1%eth0]:25", "fe80::1%eth0",
     "25"},
    {"an IPv4 address in brackets refused", "[127.0.0.1]:25", "127.0.0.1",
     "25"},
    {"a name of hex letters taken for IPv6", "cafe:25", "cafe", "25"},
    {"a first group that is no hex taken for IPv6", "mail:25:x", "mail",
     "25:x"},
    {"the empty text refused or given a port", "", "", nullptr},
};

TEST(ServerAddress, SplitsHostAndPort) {
  for (const split_case& c : split_cases) {
    server_address out;
    ASSERT_EQ(0, split_server_address(c.text, &out)) << c.catches;
    EXPECT_EQ(c.host, out.host) << c.catches;
    EXPECT_EQ(c.port != nullptr, out.has_port) << c.catches;
    EXPECT_EQ(c.port != nullptr ? c.port : "", out.port) << c.catches;
  }
}

TEST(ServerAddress, RefusesIpv6WithoutWholeBrackets) {
  const struct {
    const char* catches;
    const char* text;
  } cases[] = {
      {"loopback split into host \"\" and port \":1\"", "::1"},
      {"last group taken as the port", "::1:2525"},
      {"first group taken as the host", "2001:db8::25"},
      {"a bare address with a zone split", "fe80::1%eth0"},
      {"a mapped IPv4 address split", "::ffff:127.0.0.1"},
      {"unclosed bracket taken as a name", "[::1"},
      {"text after the bracket ignored", "[::1]25"},
      {"text after the bracket and port ignored", "[::1]x:25"},
      {"empty brackets taken as no host", "[]:25"},
  };
  for (const auto& c : cases) {
    server_address out;
    out.host = "untouched";
    EXPECT_EQ(server_address_needs_brackets, split_server_address(c.text, &out))
        << c.catches;
    EXPECT_EQ("untouched", out.host) << c.catches;
  }
}

}  // namespace
