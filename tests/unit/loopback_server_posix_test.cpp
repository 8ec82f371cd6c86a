/*
 * Runs a scripted server against a plain client on the loopback address. Each script is queued
 * before start(), and the client then connects to port() and plays its part. What the server
 * recorded is read only after finish() has returned true. The last two tests cover a held
 * connection and a port nobody listens on.
 */
#include "tests/unit/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A plain blocking client, so that the helper is checked apart from the
// socket layer it serves.
static int connect_plain(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Ends when recv gives 0 at the peer's close or -1 on an error, so the caller cannot tell the two
// apart.
static std::string read_to_end(int fd) {
  std::string all;
  char buffer[256];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

TEST(LoopbackServer, RunsScriptAndRecordsEachReceiveStep) {
  loopback_server server;
  ASSERT_TRUE(server.ok());
  server.send("220 ready\r\n").receive_line().receive(3).send("bye\r\n");
  server.start();
  int fd = connect_plain(server.port());
  ASSERT_GE(fd, 0);
  // Both steps' bytes in one write: receive_line must stop at the line end.
  ASSERT_EQ(12, send(fd, "HELO me\r\nabc", 12, 0));
  // Returns only once the server closes its end, since this client keeps its own open.
  EXPECT_EQ("220 ready\r\nbye\r\n", read_to_end(fd));
  close(fd);
  ASSERT_TRUE(server.finish());
  // Four steps ran, but only the two receives leave a piece.
  ASSERT_EQ(2u, server.pieces().size());
  EXPECT_EQ("HELO me\r\n", server.pieces()[0]);
  EXPECT_EQ("abc", server.pieces()[1]);
  EXPECT_EQ("HELO me\r\nabc", server.received());
  EXPECT_EQ("", server.error());
}

TEST(LoopbackServer, ReceiveToEndSeesPeerClose) {
  loopback_server server;
  server.receive_to_end();
  server.start();
  int fd = connect_plain(server.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(5, send(fd, "hello", 5, 0));
  // Must come before finish(), because the receive step lasts until this close.
  close(fd);
  ASSERT_TRUE(server.finish());
  EXPECT_TRUE(server.peer_closed());
  EXPECT_EQ("hello", server.received());
}

TEST(LoopbackServer, HoldEndsWhenServerIsDestroyed) {
  int fd;
  {
    loopback_server server;
    server.hold();
    server.start();
    fd = connect_plain(server.port());
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(server.finish(50));
  }
  // The descriptor outlives the block, so this read sees the connection as the destructor left it.
  EXPECT_EQ("", read_to_end(fd));
  close(fd);
}

TEST(LoopbackServer, UnusedPortRefuses) {
  uint16_t port = loopback_server::unused_port();
  ASSERT_NE(0, port);
  EXPECT_EQ(-1, connect_plain(port));
}
