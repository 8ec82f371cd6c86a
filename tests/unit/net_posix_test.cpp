/*
 * Checks the text and the family flag that net_local_address gives for connected IPv6 sockets.
 * Each table row names a listening address and a target, connect_v6 joins the two, and the test
 * compares the client's local end with the row. An invalid socket must give an error.
 */
#include "platform/net.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

namespace {

// An IPv6 socket connected to a listener bound to the address `listen_on`
// through the address `target`; the connected socket, or -1 when IPv6 is
// not there.
int connect_v6(const char* listen_on, const char* target) {
  sockaddr_in6 address;
  memset(&address, 0, sizeof address);
  address.sin6_family = AF_INET6;
  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  if (listener < 0 || inet_pton(AF_INET6, listen_on, &address.sin6_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener, 1) != 0) {
    if (listener >= 0) {
      close(listener);
    }
    return -1;
  }
  // The port was bound as 0, so the system chose one. getsockname fetches it, and the next call
  // replaces only the address, keeping that port for the connect.
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  inet_pton(AF_INET6, target, &address.sin6_addr);
  int client = socket(AF_INET6, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    close(client);
    client = -1;
  }
  close(listener);
  return client;
}

struct local_address_case {
  const char* catches;
  const char* listen_on;
  const char* target;
  const char* text;
  bool v6;
};

// In the second row the "::" listener is reached through an IPv4-mapped address, so the expected
// text is plain 127.0.0.1.
const local_address_case local_address_cases[] = {
    {"an IPv6 local end not told as IPv6", "::1", "::1", "::1", true},
    {"an IPv4 peer reached over IPv6 told as IPv6", "::", "::ffff:127.0.0.1",
     "127.0.0.1", false},
};

TEST(NetPosix, LocalAddressOfEachFamily) {
  for (const local_address_case& c : local_address_cases) {
    int sock = connect_v6(c.listen_on, c.target);
    if (sock < 0) {
      GTEST_SKIP() << "no IPv6 loopback here";
    }
    char text[net_address_text_size];
    // Starts as the opposite of the expected value, so a call that never sets it fails the check.
    bool v6 = !c.v6;
    EXPECT_EQ(0, net_local_address(sock, text, &v6)) << c.catches;
    EXPECT_STREQ(c.text, text) << c.catches;
    EXPECT_EQ(c.v6, v6) << c.catches;
    close(sock);
  }
  char text[net_address_text_size];
  bool v6 = false;
  EXPECT_NE(0, net_local_address(-1, text, &v6)) << "no socket, no address";
}

}  // namespace
