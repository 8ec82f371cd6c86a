/*
 * Runs the socket layer against servers on the loopback address and checks the bookkeeping around
 * each connection: its place in the registry, the start-up and shutdown of the network, and what a
 * failure leaves behind. The fixture binds the entry table and takes the network counters as a
 * baseline, so a test reads differences and not totals. The first two tests go through
 * `gensock_entries`, the others call the gensock functions directly. The registry outlives a test,
 * so each test has to close what it opens or the next SetUp fails.
 */
#include "socket/gensock.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "socket/connection.h"
#include "socket/registry.h"
#include "tests/unit/loopback_server.h"
#include "tests/unit/registry_probe.h"
#include "tests/unit/socket_probe.h"

// The registered connection at `index`, 0 the newest; null past the last.
static connection* registered_at(size_t index) {
  // The list is read anew on each call. Getting null for the index after the last expected one
  // proves that nothing more is registered.
  std::vector<connection*> all = registered_connections();
  return index < all.size() ? all[index] : nullptr;
}

// A handle value that no call stores; shows whether null was stored.
static connection_handle const untouched =
    reinterpret_cast<connection_handle>(0x1);

class GensockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, bind_gensock_entries());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a leftover connection is
    // reported here and does not upset the counts of this test.
    ASSERT_TRUE(registered_connections().empty()) << "a test left one open";
    count_from_here();
  }

  // Tests that loop over cases call this again, because the counters run on from one case to the
  // next.
  void count_from_here() {
    startups_ = network_startups();
    shutdowns_ = network_shutdowns();
  }

  // Start-ups and shutdowns since the test began.
  int startups() const { return network_startups() - startups_; }
  int shutdowns() const { return network_shutdowns() - shutdowns_; }

 private:
  int startups_ = 0;
  int shutdowns_ = 0;
};

// After the bind the table reaches the real network, and what it opens
// counts for this program.
TEST_F(GensockTest, BoundTableReachesTheNetworkForThisTask) {
  EXPECT_EQ(0, bind_gensock_entries()) << "binding again failed";
  char name[256];
  char expected[256];
  ASSERT_EQ(0, gethostname(expected, sizeof expected));
  ASSERT_EQ(0, gensock_entries.get_host_name(name, sizeof name));
  EXPECT_STREQ(expected, name);
  std::string port = std::to_string(loopback_server::unused_port());
  connection_handle handle = untouched;
  // The handle goes in as `untouched`, so null afterwards shows that the failed connect stored
  // null itself.
  EXPECT_EQ(GS_CONNECTION_REFUSED,
            gensock_entries.connect("127.0.0.1", port.c_str(), &handle));
  EXPECT_EQ(nullptr, handle);
  loopback_server server;
  ASSERT_TRUE(server.ok());
  server.receive_to_end();
  server.start();
  ASSERT_EQ(0,
            gensock_entries.connect("127.0.0.1", server.port_text(), &handle));
  EXPECT_EQ(1, connection_registry::count_for_task());
  // The close comes before finish() because the server's script reads to the end of the stream,
  // which the client's close brings about.
  EXPECT_EQ(0, gensock_entries.close(handle));
  EXPECT_EQ(0, connection_registry::count_for_task());
  ASSERT_TRUE(server.finish());
}

TEST_F(GensockTest, DialogueThroughTheEntryTable) {
  const std::string text = "Subject: x\r\n\r\nbody\r\n.\r\n";
  loopback_server server;
  // The script takes one line and then exactly the 23 bytes of `text`, so it can finish while the
  // connection is still open.
  server.send("220 ready\r\n").receive_line().receive(text.size());
  server.start();
  connection_handle conn = untouched;
  ASSERT_EQ(0, gensock_entries.connect("127.0.0.1", server.port_text(), &conn));
  ASSERT_NE(untouched, conn);
  EXPECT_EQ(conn, registered_at(0));
  std::string greeting;
  char c = 0;
  // Stops at the LF or at the first failing status, so a dropped connection ends the loop and
  // shows up as a short greeting.
  while (c != '\n' && gensock_entries.get_char(conn, 0, &c) == 0) {
    greeting += c;
  }
  EXPECT_EQ("220 ready\r\n", greeting);
  EXPECT_EQ(0, gensock_entries.put_data(conn, "HELO me\r\n", 9));
  // One byte per call: the server gets the text whole only if the buffer keeps the bytes in order
  // and the flush sends what is left.
  for (char byte : text) {
    ASSERT_EQ(0, gensock_entries.put_data_buffered(conn, &byte, 1));
  }
  EXPECT_EQ(0, gensock_entries.put_data_flush(conn));
  ASSERT_TRUE(server.finish());
  EXPECT_EQ(0, gensock_entries.close(conn));
  // One piece for the line and one for the counted bytes; sending the greeting adds none.
  ASSERT_EQ(2u, server.pieces().size());
  EXPECT_EQ("HELO me\r\n", server.pieces()[0]);
  EXPECT_EQ(text, server.pieces()[1]);
  EXPECT_EQ(nullptr, registered_at(0));
  EXPECT_EQ(1, startups());
  EXPECT_EQ(1, shutdowns());
}

// Closing the last connection shuts the network down, so the next connect has to start it up
// again: the counts go 1/0, 1/1, 2/1, 2/2.
TEST_F(GensockTest, OpenCloseOpenStartsTheNetworkAgain) {
  loopback_server first;
  loopback_server second;
  connection_handle conn;
  ASSERT_EQ(0, gensock_connect("127.0.0.1", first.port_text(), &conn));
  EXPECT_EQ(1, startups());
  EXPECT_EQ(0, gensock_close(conn));
  EXPECT_EQ(1, shutdowns());
  ASSERT_EQ(0, gensock_connect("127.0.0.1", second.port_text(), &conn));
  EXPECT_EQ(2, startups());
  EXPECT_EQ(1, shutdowns());
  EXPECT_EQ(0, gensock_close(conn));
  EXPECT_EQ(2, shutdowns());
}

TEST_F(GensockTest, TwoConnectionsCloseInEitherOrder) {
  // Both orders are run because a removal that takes the head of the list, or its tail, whatever
  // the handle, would pass in one of them.
  for (bool older_first : {true, false}) {
    SCOPED_TRACE(older_first ? "older closed first" : "newer closed first");
    loopback_server server_a;
    loopback_server server_b;
    connection_handle a;
    connection_handle b;
    ASSERT_EQ(0, gensock_connect("127.0.0.1", server_a.port_text(), &a));
    ASSERT_EQ(0, gensock_connect("127.0.0.1", server_b.port_text(), &b));
    EXPECT_EQ(b, registered_at(0)) << "newest not first";
    EXPECT_EQ(a, registered_at(1));
    EXPECT_EQ(nullptr, registered_at(2));
    EXPECT_EQ(2, connection_registry::count_for_task());
    EXPECT_EQ(1, startups()) << "the network started for each connection";

    connection_handle closed = older_first ? a : b;
    connection_handle left = older_first ? b : a;
    EXPECT_EQ(0, gensock_close(closed));
    EXPECT_EQ(left, registered_at(0)) << "the wrong one removed";
    EXPECT_EQ(nullptr, registered_at(1));
    EXPECT_EQ(1, connection_registry::count_for_task());
    EXPECT_EQ(0, shutdowns()) << "shut down with a connection open";

    EXPECT_EQ(0, gensock_close(left));
    EXPECT_EQ(nullptr, registered_at(0));
    EXPECT_EQ(1, shutdowns());
    // The next order again expects one start-up and no shutdown, so it needs its own baseline.
    count_from_here();
  }
}

// One way for a connect to fail, with the status it must give; `catches` is printed when the row
// fails.
struct failed_connect_case {
  const char* catches;
  const char* host;
  const char* service;  // null: a port where nothing listens
  int expected;
};
const failed_connect_case failed_connect_cases[] = {
    {"refused connection left registered or its socket open", "127.0.0.1",
     nullptr, GS_CONNECTION_REFUSED},
    {"connection without socket left registered", "no such host", "25",
     GS_HOST_UNRESOLVED},
    {"empty service left registered", "127.0.0.1", "", GS_SERVICE_UNRESOLVED},
    {"unknown service left registered", "127.0.0.1", "no-such-service",
     GS_SERVICE_UNRESOLVED},
};

TEST_F(GensockTest, FailedConnectLeavesNothingBehind) {
  std::string unused = std::to_string(loopback_server::unused_port());
  for (const failed_connect_case& c : failed_connect_cases) {
    count_from_here();
    // Counted anew for each row, so that a leaked socket is blamed on the row that leaked it.
    int descriptors = open_descriptor_count();
    connection_handle conn = untouched;
    EXPECT_EQ(
        c.expected,
        gensock_connect(c.host, c.service ? c.service : unused.c_str(), &conn))
        << c.catches;
    EXPECT_EQ(nullptr, conn) << c.catches;
    EXPECT_EQ(nullptr, registered_at(0)) << c.catches;
    // The network is started before the connect fails, and with no other connection registered the
    // failure must also shut it down.
    EXPECT_EQ(1, startups()) << c.catches;
    EXPECT_EQ(1, shutdowns()) << c.catches;
    EXPECT_EQ(descriptors, open_descriptor_count()) << c.catches;
  }
}

// The counterpart of the test above: with another connection open, the failed connect must neither
// start the network a second time nor shut it down.
TEST_F(GensockTest, FailedConnectKeepsTheNetworkForAnOpenOne) {
  loopback_server server;
  connection_handle open;
  ASSERT_EQ(0, gensock_connect("127.0.0.1", server.port_text(), &open));
  connection_handle failed;
  EXPECT_EQ(GS_HOST_UNRESOLVED, gensock_connect("no such host", "25", &failed));
  EXPECT_EQ(open, registered_at(0));
  EXPECT_EQ(nullptr, registered_at(1));
  EXPECT_EQ(1, startups());
  EXPECT_EQ(0, shutdowns());
  EXPECT_EQ(0, gensock_close(open));
  EXPECT_EQ(1, shutdowns());
}

TEST_F(GensockTest, NullHandleIsRefused) {
  char c = '?';
  // The calls run while this array is being filled, so every status is already there when the loop
  // starts.
  struct {
    const char* entry;
    int status;
  } cases[] = {
      {"gensock_getchar", gensock_getchar(nullptr, 0, &c)},
      {"gensock_put_data", gensock_put_data(nullptr, "x", 1)},
      {"gensock_put_data_buffered", gensock_put_data_buffered(nullptr, "x", 1)},
      {"gensock_put_data_flush", gensock_put_data_flush(nullptr)},
      {"gensock_close", gensock_close(nullptr)},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(GS_BAD_HANDLE, row.status) << row.entry;
  }
  EXPECT_EQ('?', c) << "gensock_getchar stored a byte";
  EXPECT_EQ(0, startups());
  EXPECT_EQ(0, shutdowns());
}

TEST_F(GensockTest, FailedCloseKeepsTheConnection) {
  loopback_server server;
  server.hold();
  server.start();
  connection_handle conn;
  ASSERT_EQ(0, gensock_connect("127.0.0.1", server.port_text(), &conn));
  int fd = client_socket_of(server);
  ASSERT_GE(fd, 0);
  // Until the server has accepted, its accept may take the number freed
  // below, and the close would then succeed on that descriptor.
  for (int i = 0; i < 1000 && server.peer_port() == 0; ++i) {
    // At most 1000 turns of 10 ms, so a server that never accepts fails the test after about ten
    // seconds and does not hang it.
    usleep(10000);
  }
  ASSERT_NE(0, server.peer_port());
  ASSERT_EQ(0, close(fd));  // behind the connection's back
  // The descriptor is already closed, so the system refuses to close it again. The connection must
  // stay registered and the network up, so that the caller can try once more.
  EXPECT_EQ(GS_CLOSE_FAILED, gensock_close(conn));
  EXPECT_EQ(conn, registered_at(0));
  EXPECT_EQ(0, shutdowns());
  // Give the number a descriptor again, so that the close can succeed.
  int stand_in = open("/dev/null", O_RDONLY);
  // open takes the lowest free number, which may be `fd` itself. dup2 then changes nothing, and
  // closing `stand_in` would free the number again.
  ASSERT_EQ(fd, dup2(stand_in, fd));
  if (stand_in != fd) {
    close(stand_in);
  }
  EXPECT_EQ(0, gensock_close(conn));
  EXPECT_EQ(nullptr, registered_at(0));
  EXPECT_EQ(1, shutdowns());
}

// A process that inherited many open descriptors gets a socket numbered
// FD_SETSIZE or more, which select cannot watch: FD_SET would write past the
// fd_set. Such a socket is refused and closed, and nothing stays registered.
TEST_F(GensockTest, SocketBeyondSelectRangeIsRefused) {
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit raised = saved;
  // A process may raise its soft limit up to the hard one without privileges. The 16 below leave
  // room for the few descriptors opened past FD_SETSIZE.
  raised.rlim_cur = saved.rlim_max;
  if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < FD_SETSIZE + 16) {
    GTEST_SKIP() << "descriptor limit too low to pass FD_SETSIZE";
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
  // Made before the fillers, while low descriptor numbers are still free.
  loopback_server server;
  std::vector<int> fillers;
  for (;;) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    // Every number below the range is taken: the socket gets FD_SETSIZE.
    if (fd >= FD_SETSIZE - 1) {
      break;
    }
  }
  connection_handle conn = untouched;
  int status = gensock_connect("127.0.0.1", server.port_text(), &conn);
  // Gets the lowest free number. That is FD_SETSIZE only if the refused socket, which had that
  // number, was closed again.
  int next = open("/dev/null", O_RDONLY);
  for (int fd : fillers) {
    close(fd);
  }
  // The fillers and the limit are put back before the checks, so a failing check does not leave
  // the process short of descriptors.
  close(next);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(GS_NO_SOCKET, status);
  EXPECT_EQ(nullptr, conn);
  EXPECT_EQ(nullptr, registered_at(0));
  EXPECT_EQ(FD_SETSIZE, next) << "the refused socket was left open";
  // Compared with each other and not with 1, so the test holds whether the refusal comes before or
  // after a start-up.
  EXPECT_EQ(startups(), shutdowns());
}

// The names a HELO falls back on: the resolver's name with a dot (for an
// address the resolver gives the address itself) and the local end.
TEST_F(GensockTest, QualifiedNameAndLocalAddress) {
  char name[64];
  EXPECT_EQ(0, gensock_qualified_host_name("127.0.0.1", name, sizeof name));
  EXPECT_STREQ("127.0.0.1", name);
  EXPECT_EQ(GS_HOST_UNRESOLVED,
            gensock_qualified_host_name("127.0.0.1", name, 9))
      << "a name cut to fit";
  // The top-level domain "invalid" is reserved and never resolves.
  EXPECT_EQ(GS_HOST_UNRESOLVED,
            gensock_qualified_host_name("nohost.invalid", name, sizeof name));
  loopback_server server;
  server.receive_to_end();
  server.start();
  connection_handle conn = untouched;
  ASSERT_EQ(0, gensock_connect("127.0.0.1", server.port_text(), &conn));
  EXPECT_EQ(0, gensock_local_address(conn, name, sizeof name));
  EXPECT_STREQ("[127.0.0.1]", name);
  EXPECT_EQ(0, gensock_local_address(conn, name, 12)) << "room for it refused";
  EXPECT_EQ(GS_NO_MEMORY, gensock_local_address(conn, name, 11))
      << "a literal cut to fit";
  EXPECT_EQ(GS_BAD_HANDLE, gensock_local_address(nullptr, name, sizeof name));
  EXPECT_EQ(0, gensock_close(conn));
  ASSERT_TRUE(server.finish());
}

// A system error comes back as errno minus 5000. On Linux, where ENAMETOOLONG is 36, the last
// check expects -4964.
TEST_F(GensockTest, GetHostName) {
  char expected[1024];
  ASSERT_EQ(0, gethostname(expected, sizeof expected));
  char name[1024];
  EXPECT_EQ(0, gensock_gethostname(name, sizeof name));
  EXPECT_STREQ(expected, name);
  // No host name fits in one byte with its NUL.
  EXPECT_EQ(ENAMETOOLONG - 5000, gensock_gethostname(name, 1));
}
