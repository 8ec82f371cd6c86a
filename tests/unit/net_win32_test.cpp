#include "platform/net.h"

#include <stdio.h>
#include <string.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "socket/connection.h"
#include "socket/gensock.h"
#include "socket/registry.h"
#include "socket/status.h"
#include "tests/unit/registry_probe.h"

// The socket layer over real Winsock on 127.0.0.1. The peer is a listening
// socket of the test itself: a connect completes from the listen backlog,
// so accept works on the same thread. The test holds a start-up of its own,
// apart from the one the socket layer makes per connection, until it drops
// it to see whether the socket layer's alone keeps Winsock up.
class NetWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    own_startup_ = true;
    bind_gensock_entries();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, listener_);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address),
                      sizeof address));
    ASSERT_EQ(0, listen(listener_, 1));
    int length = sizeof address;
    ASSERT_EQ(0, getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                             &length));
    snprintf(port_, sizeof port_, "%u", ntohs(address.sin_port));
  }

  void TearDown() override {
    if (peer_ != INVALID_SOCKET) {
      closesocket(peer_);
    }
    if (listener_ != INVALID_SOCKET) {
      closesocket(listener_);
    }
    drop_own_startup();
  }

  void drop_own_startup() {
    if (own_startup_) {
      WSACleanup();
      own_startup_ = false;
    }
  }

  // True while some start-up is in force: without one, Winsock refuses to
  // make a socket with WSANOTINITIALISED.
  static bool winsock_started() {
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe == INVALID_SOCKET) {
      EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
      return false;
    }
    closesocket(probe);
    return true;
  }

  // Connects through the entry table and accepts the peer's end.
  void connect_peer(connection_handle* out) {
    ASSERT_EQ(0, gensock_entries.connect("127.0.0.1", port_, out));
    ASSERT_NE(nullptr, *out);
    peer_ = accept(listener_, nullptr, nullptr);
    ASSERT_NE(INVALID_SOCKET, peer_);
  }

  // Reads bytes at the peer until `count` have come or the client closed.
  std::string peer_receive(size_t count) {
    std::string got;
    char buffer[256];
    while (got.size() < count) {
      int n = recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Closes the peer's end; with `reset`, with an RST instead of a FIN.
  void close_peer(bool reset) {
    if (reset) {
      linger hard = {1, 0};
      setsockopt(peer_, SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&hard), sizeof hard);
    }
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }

  bool own_startup_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  char port_[8] = "";
};

TEST_F(NetWin32, RefusedPortGivesConnectionRefusedAndLeavesNothing) {
  closesocket(listener_);  // nothing listens on the port any more
  listener_ = INVALID_SOCKET;
  drop_own_startup();
  connection_handle handle = nullptr;
  EXPECT_EQ(GS_CONNECTION_REFUSED,
            gensock_entries.connect("127.0.0.1", port_, &handle))
      << "WSAECONNREFUSED not recognised as a refusal";
  EXPECT_EQ(nullptr, handle);
  EXPECT_TRUE(registered_connections().empty())
      << "the refused connection stayed registered";
  EXPECT_FALSE(winsock_started())
      << "WSACleanup missing after the refused connect";
}

TEST_F(NetWin32, WinsockIsStartedWhileAConnectionIsOpen) {
  connection_handle handle = nullptr;
  connect_peer(&handle);
  drop_own_startup();
  EXPECT_TRUE(winsock_started()) << "no WSAStartup for the open connection";
  EXPECT_EQ(0, gensock_entries.close(handle));
  EXPECT_FALSE(winsock_started())
      << "WSACleanup missing after the last connection closed";
}

TEST_F(NetWin32, ReadsWritesAndSeesTheConnectionEnd) {
  connection_handle handle = nullptr;
  connect_peer(&handle);
  char c = 0;
  EXPECT_EQ(GS_TRY_LATER, gensock_entries.get_char(handle, 1, &c))
      << "a poll with nothing ready did not say so";

  const char greeting[] = "220 ready\r\n";
  ASSERT_EQ(static_cast<int>(strlen(greeting)),
            send(peer_, greeting, static_cast<int>(strlen(greeting)), 0));
  std::string got;
  while (got.size() < strlen(greeting) &&
         gensock_entries.get_char(handle, 0, &c) == 0) {
    got += c;
  }
  EXPECT_EQ(greeting, got);

  std::string text(3000, 'x');
  EXPECT_EQ(0, gensock_entries.put_data(handle, text.data(),
                                        static_cast<uint32_t>(text.size())));
  EXPECT_EQ(0, gensock_entries.put_data_buffered(handle, "QUIT\r\n", 6));
  EXPECT_EQ(0, gensock_entries.put_data_flush(handle));
  EXPECT_EQ(text + "QUIT\r\n", peer_receive(text.size() + 6));

  close_peer(false);
  EXPECT_EQ(GS_CONNECTION_DROPPED, gensock_entries.get_char(handle, 0, &c))
      << "the peer's FIN not seen as a dropped connection";
  EXPECT_EQ(0, gensock_entries.close(handle));
}

// An RST makes recv fail with WSAECONNRESET: dropped on the reading side,
// a send failure on the sending side.
TEST_F(NetWin32, ResetConnectionIsDroppedForReadsAndFailsSends) {
  connection_handle handle = nullptr;
  connect_peer(&handle);
  close_peer(true);
  char c = 0;
  EXPECT_EQ(GS_CONNECTION_DROPPED, gensock_entries.get_char(handle, 0, &c))
      << "WSAECONNRESET not seen as a dropped connection";
  EXPECT_EQ(GS_SEND_FAILED, gensock_entries.put_data(handle, "x\r\n", 3))
      << "a send into a reset connection not reported as a send failure";
  EXPECT_EQ(0, gensock_entries.close(handle));
}

// The linger option set on connecting must not turn closing into a reset
// that throws away the last bytes sent.
TEST_F(NetWin32, ClosingDeliversTheLastBytesThenTheEnd) {
  connection_handle handle = nullptr;
  connect_peer(&handle);
  EXPECT_EQ(0, gensock_entries.put_data(handle, "QUIT\r\n", 6));
  EXPECT_EQ(0, gensock_entries.close(handle));
  EXPECT_EQ("QUIT\r\n", peer_receive(6));
  char last = 0;
  EXPECT_EQ(0, recv(peer_, &last, 1, 0)) << "no orderly end after close";
}

TEST_F(NetWin32, HostNameFitsOrFailsWithTheWinsockError) {
  char name[1024];
  ASSERT_EQ(0, gensock_entries.get_host_name(name, sizeof name));
  EXPECT_GT(strlen(name), 0u);
  char tiny[1];
  EXPECT_EQ(WSAEFAULT - 5000, gensock_entries.get_host_name(tiny, 1))
      << "a buffer too small for the name not reported as WSAEFAULT";
}

// What a HELO says when the host name is no domain name.
TEST_F(NetWin32, LocalEndAndQualifiedNames) {
  connection_handle handle = nullptr;
  connect_peer(&handle);
  char name[64];
  EXPECT_EQ(0, gensock_entries.local_address(handle, name, sizeof name));
  EXPECT_STREQ("[127.0.0.1]", name);
  EXPECT_EQ(0, gensock_entries.close(handle));
  EXPECT_EQ(GS_HOST_UNRESOLVED, gensock_entries.qualified_host_name(
                                    "nohost.invalid", name, sizeof name));
}

TEST_F(NetWin32, UnknownOrEmptyServiceCannotBeResolved) {
  connection conn;
  EXPECT_EQ(GS_SERVICE_UNRESOLVED, conn.connect_to("127.0.0.1", "no-such-svc"))
      << "an unknown service name not seen as WSANO_DATA";
  EXPECT_EQ(GS_SERVICE_UNRESOLVED, conn.connect_to("127.0.0.1", ""))
      << "the empty service not refused";
}

// A listener of the test's own on the loopback address of `family`, or
// INVALID_SOCKET when the system has none (no IPv6 loopback, say).
static SOCKET listen_on_loopback(int family, int backlog, char (*out_port)[8]) {
  SOCKET listener = socket(family, SOCK_STREAM, 0);
  if (listener == INVALID_SOCKET) {
    return INVALID_SOCKET;
  }
  sockaddr_storage storage;
  memset(&storage, 0, sizeof storage);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  storage.ss_family = static_cast<short>(family);
  if (family == AF_INET) {
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    v6->sin6_addr = in6addr_loopback;
  }
  int length = sizeof storage;
  if (bind(listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &length) !=
          0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  unsigned port = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
  snprintf(*out_port, sizeof *out_port, "%u", port);
  return listener;
}

TEST_F(NetWin32, Ipv6LiteralConnectsAndReportsItsAddress) {
  char port[8];
  SOCKET listener = listen_on_loopback(AF_INET6, 1, &port);
  if (listener == INVALID_SOCKET) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  connection conn;
  EXPECT_EQ(0, conn.connect_to("::1", port))
      << "an IPv6 address not resolved or not connected";
  std::string literal;
  EXPECT_EQ(0, conn.local_address(&literal));
  EXPECT_EQ("[IPv6:::1]", literal);
  EXPECT_EQ(0, conn.close());
  closesocket(listener);
}

// Backlog 0 and one connection fill the accept queue; the system then
// drops further SYNs, so a connect is never answered. The wait is
// shortened for the test.
TEST_F(NetWin32, ConnectWithNoAnswerEndsAtTheTimeLimit) {
  char port[8];
  SOCKET listener = listen_on_loopback(AF_INET, 0, &port);
  ASSERT_NE(INVALID_SOCKET, listener);
  connection filler;
  ASSERT_EQ(0, filler.connect_to("127.0.0.1", port));

  network_limits limits;
  limits.wait_ms = 500;
  auto start = std::chrono::steady_clock::now();
  connection conn(limits);
  int status = conn.connect_to("127.0.0.1", port);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(GS_CONNECT_FAILED, status) << "a connect nobody answered";
  EXPECT_GE(seconds, 0.4) << "gave up before the limit";
  EXPECT_LT(seconds, 3.0) << "waited past the limit";
  EXPECT_EQ(0, conn.close());
  EXPECT_EQ(0, filler.close());
  closesocket(listener);
}

TEST(NetWin32Task, CurrentTaskIsTheModuleHandle) {
  EXPECT_EQ(reinterpret_cast<net_task>(GetModuleHandleA(nullptr)),
            net_current_task());
  EXPECT_NE(net_no_task, net_current_task());
}
