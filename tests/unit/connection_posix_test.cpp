/*
 * Drives a connection over real loopback sockets and checks it by status codes, descriptor counts,
 * recorded send sizes and the bytes the peer got. A typical test scripts a loopback_server, starts
 * it, connects, reads or sends, and closes; tests of sending then call finish() and compare what
 * the server received. The address tests use bare test_listener objects instead, and
 * resolver_answer to give a host name a chosen list of addresses. The fixture binds the gensock
 * entries before a test and stops the send watch after it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "socket/connection.h"
#include "socket/gensock.h"
#include "socket/status.h"
#include "tests/unit/loopback_server.h"
#include "tests/unit/resolver_double.h"
#include "tests/unit/socket_probe.h"
#include "tests/unit/test_listener.h"

// Bytes that show where in a stream a piece came from.
static std::string pattern(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // Steps of 7 visit all 26 letters before one repeats, and i / 26 shifts the next row by one:
    // byte 0 is 'a', byte 1 'h', byte 26 'b'. The whole pattern repeats after 676 bytes.
    text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return text;
}

// Stops at the first status other than 0 and returns the bytes read before it, so a caller can
// check both what arrived and what ended the reading.
static std::string read_chars(connection* conn, int nowait, size_t count,
                              int* out_status) {
  std::string text;
  *out_status = 0;
  for (size_t i = 0; i < count && *out_status == 0; ++i) {
    char c;
    *out_status = conn->get_char(nowait, &c);
    if (*out_status == 0) {
      text += c;
    }
  }
  return text;
}

static double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override { bind_gensock_entries(); }
  // Runs even when an ASSERT leaves a test early, so a watch does not last into the next test.
  void TearDown() override { stop_watching_sends(); }
};

struct service_case {
  const char* catches;
  // A function, as the port is not known until the test has a server.
  std::string (*service)(uint16_t port);  // the text for a server's port
  int expected;
};
// Above 65535 the low 16 bits count: port 40000 asked for as 105536 is 40000 again.
const service_case service_cases[] = {
    {"digits not used as the port",
     [](uint16_t port) { return std::to_string(port); }, 0},
    {"range check, or high bits kept, above 65535",
     [](uint16_t port) { return std::to_string(port + 65536); }, 0},
    {"leading zeros misread",
     [](uint16_t port) { return "000" + std::to_string(port); }, 0},
    {"empty service read as port 0", [](uint16_t) { return std::string(); },
     GS_SERVICE_UNRESOLVED},
    {"digits before a letter read as a number",
     [](uint16_t port) { return std::to_string(port) + "a"; },
     GS_SERVICE_UNRESOLVED},
    {"unknown service name accepted",
     [](uint16_t) { return std::string("no-such-service"); },
     GS_SERVICE_UNRESOLVED},
};

TEST_F(ConnectionTest, ServiceTextGivesPort) {
  for (const service_case& c : service_cases) {
    loopback_server server;
    server.start();
    std::string service = c.service(server.port());
    connection conn;
    EXPECT_EQ(c.expected, conn.connect_to("127.0.0.1", service.c_str()))
        << c.catches;
    if (c.expected == 0) {
      EXPECT_EQ(0, conn.close()) << c.catches;
    }
  }
}

TEST_F(ConnectionTest, OversizedServiceNumberSaturatesAt32Bits) {
  // The number saturates at 2147483647, whose low 16 bits are all ones, so each text below must
  // lead to port 65535. Without saturation, 2147483648 would lead to port 0.
  loopback_server server(65535);
  if (!server.ok()) {
    GTEST_SKIP() << "port 65535 is taken";
  }
  struct {
    const char* catches;
    const char* service;
  } cases[] = {
      {"no saturation at 2147483647 (low bits 0)", "2147483648"},
      {"saturation at a 64-bit long (low bits 1)", "4294967297"},
      {"overflow not saturated", "99999999999999999999"},
  };
  for (const auto& c : cases) {
    connection conn;
    EXPECT_EQ(0, conn.connect_to("127.0.0.1", c.service)) << c.catches;
    EXPECT_EQ(0, conn.close()) << c.catches;
  }
}

TEST_F(ConnectionTest, ServiceNameIsLookedUp) {
  // Nothing may listen on port 25 here: refused still shows the name was
  // found.
  connection conn;
  int status = conn.connect_to("127.0.0.1", "smtp");
  EXPECT_TRUE(status == 0 || status == GS_CONNECTION_REFUSED) << status;
  EXPECT_EQ(0, conn.close());
}

TEST_F(ConnectionTest, HostNameIsLookedUp) {
  loopback_server server;
  server.start();
  connection conn;
  ASSERT_EQ(0, conn.connect_to("localhost", server.port_text()));
  EXPECT_EQ(0, conn.close());
}

TEST_F(ConnectionTest, UnresolvableHostCreatesNoSocket) {
  // Blanks make the resolver refuse the name without asking a DNS server.
  int before = open_descriptor_count();
  connection conn;
  EXPECT_EQ(GS_HOST_UNRESOLVED, conn.connect_to("no such host", "25"));
  EXPECT_EQ(before, open_descriptor_count());
  // No socket was made, so close() has nothing to close and reports a failure; after a refused
  // connect it returns 0.
  EXPECT_EQ(GS_CLOSE_FAILED, conn.close());
}

TEST_F(ConnectionTest, RefusedConnectionKeepsSocketUntilClose) {
  std::string port = std::to_string(loopback_server::unused_port());
  int before = open_descriptor_count();
  connection conn;
  EXPECT_EQ(GS_CONNECTION_REFUSED, conn.connect_to("127.0.0.1", port.c_str()));
  // The failed connect leaves its socket open, so a caller must call close() to give the
  // descriptor back.
  EXPECT_EQ(before + 1, open_descriptor_count());
  EXPECT_EQ(0, conn.close());
  EXPECT_EQ(before, open_descriptor_count());
}

// What the loopback address of one resolver answer does with a connect.
enum address_role { refuses, listens, silent };

struct walk_address {
  const char* address;
  address_role role;
};

struct walk_case {
  const char* catches;
  std::vector<walk_address> addresses;  // the resolver's answer, in order
  int expected;
  int connected;  // the index of the address that connects, or -1
};

// If no address connects, the status of the last one tried is reported: silent then refused gives
// GS_CONNECTION_REFUSED, refused then silent gives GS_CONNECT_FAILED.
const walk_case walk_cases[] = {
    {"no next address after a refusal",
     {{"127.0.0.2", refuses}, {"127.0.0.1", listens}},
     0,
     1},
    {"no next address after one that does not answer",
     {{"127.0.0.2", silent}, {"127.0.0.1", listens}},
     0,
     1},
    {"the resolver's order not kept",
     {{"127.0.0.3", listens}, {"127.0.0.1", listens}},
     0,
     0},
    {"a failure other than the last reported",
     {{"127.0.0.1", silent}, {"127.0.0.2", refuses}},
     GS_CONNECTION_REFUSED,
     -1},
    {"a time-out not reported as the last failure",
     {{"127.0.0.2", refuses}, {"127.0.0.3", silent}},
     GS_CONNECT_FAILED,
     -1},
    {"an IPv6 address not tried, or the walk ended there",
     {{"::1", refuses}, {"127.0.0.1", listens}},
     0,
     1},
};

// The addresses of one answer share the port of the first listener; an
// address that refuses has nothing listening on it at that port.
TEST_F(ConnectionTest, TriesEachAddressInTheResolversOrder) {
  bool ipv6 = test_listener::ipv6_loopback_works();
  for (const walk_case& c : walk_cases) {
    std::vector<std::string> texts;
    // An address that refuses keeps a null pointer here; the checks below touch just the entries
    // that listen.
    std::vector<std::unique_ptr<test_listener>> listeners(c.addresses.size());
    uint16_t port = loopback_server::unused_port();
    bool skip = false;
    for (size_t i = 0; i < c.addresses.size(); ++i) {
      const walk_address& a = c.addresses[i];
      texts.push_back(a.address);
      // The mark is acted on after the loop; the one IPv6 address in the table refuses, so no
      // listener is opened on it.
      skip = skip || (!ipv6 && strchr(a.address, ':') != nullptr);
      if (a.role == refuses) {
        continue;
      }
      listeners[i].reset(new test_listener(a.address, port));
      ASSERT_TRUE(listeners[i]->ok()) << a.address << " " << port;
      // Filling the listener is what turns an address that listens into one that does not answer.
      if (a.role == silent) {
        ASSERT_TRUE(listeners[i]->fill()) << c.catches;
      }
    }
    if (skip) {
      std::cout << "skipped, no IPv6 loopback: " << c.catches << "\n";
      continue;
    }
    resolver_answer answer("walk.test", texts);
    // Counted after the listeners are open, so the one more found later is the connection's own
    // socket. It stays open whether a connect worked or the last address failed, while those of
    // earlier addresses must be closed.
    int before = open_descriptor_count();
    connection conn(limits_of(600));
    EXPECT_EQ(c.expected,
              conn.connect_to("walk.test", std::to_string(port).c_str()))
        << c.catches;
    EXPECT_EQ(before + 1, open_descriptor_count())
        << "not one socket kept: " << c.catches;
    for (size_t i = 0; i < c.addresses.size(); ++i) {
      // With two listeners the later one must see no connection, which shows that the walk ends at
      // the first success.
      if (c.addresses[i].role == listens) {
        EXPECT_EQ(static_cast<int>(i) == c.connected,
                  listeners[i]->has_connection(100))
            << c.addresses[i].address << ": " << c.catches;
      }
    }
    EXPECT_EQ(0, conn.close()) << c.catches;
  }
}

// Each address that does not answer gets a share of the one limit; a limit
// per address would take three times as long here.
TEST_F(ConnectionTest, OneTimeLimitCoversEveryAddress) {
  // Port 0 lets the system choose; the other two take the same number, as one connect_to has one
  // port for all addresses.
  test_listener first("127.0.0.2", 0);
  ASSERT_TRUE(first.ok());
  test_listener second("127.0.0.3", first.port());
  test_listener third("127.0.0.4", first.port());
  ASSERT_TRUE(first.fill() && second.fill() && third.fill());
  resolver_answer answer("silent.test",
                         {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  auto start = std::chrono::steady_clock::now();
  connection conn(limits_of(600));
  EXPECT_EQ(GS_CONNECT_FAILED,
            conn.connect_to("silent.test", first.port_text().c_str()));
  // The one limit is 0.6 seconds. Three full limits would take 1.8 and break the upper bound.
  double seconds = seconds_since(start);
  EXPECT_GE(seconds, 0.5) << "gave up before the limit";
  EXPECT_LT(seconds, 1.5) << "the limit not shared among the addresses";
  EXPECT_EQ(0, conn.close()) << "the socket of the last address not kept";
}

// The address literal a HELO needs when the host has no name of its own.
TEST_F(ConnectionTest, ReportsItsLocalAddressAsALiteral) {
  // The IPv6 literal is the tag "IPv6:" followed by the address "::1", hence three colons in a
  // row.
  const struct {
    const char* address;
    const char* literal;
  } cases[] = {
      {"127.0.0.1", "[127.0.0.1]"},
      {"::1", "[IPv6:::1]"},
  };
  for (const auto& c : cases) {
    test_listener listener(c.address, 0);
    if (!listener.ok()) {
      std::cout << "skipped, cannot listen on " << c.address << "\n";
      continue;
    }
    connection conn;
    ASSERT_EQ(0, conn.connect_to(c.address, listener.port_text().c_str()))
        << "a numeric address in the resolver's form refused: " << c.address;
    EXPECT_TRUE(listener.has_connection(1000)) << c.address;
    std::string literal;
    EXPECT_EQ(0, conn.local_address(&literal));
    EXPECT_EQ(c.literal, literal);
    EXPECT_EQ(0, conn.close());
  }
}

TEST_F(ConnectionTest, ReadsThroughA512ByteBuffer) {
  const std::string sent = pattern(700);
  loopback_server server;
  server.send(sent).hold();
  server.start();
  connection conn;
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  int fd = client_socket_of(server);
  ASSERT_GE(fd, 0);
  // Waits up to 5 seconds for all 700 bytes to lie in the socket; with fewer there, the first read
  // could take less than 512 and the counts below would not hold.
  for (int i = 0; i < 500 && bytes_waiting(fd) < 700; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(700, bytes_waiting(fd));

  int status;
  std::string got = read_chars(&conn, 0, 1, &status);
  EXPECT_EQ(188, bytes_waiting(fd)) << "the first read takes 512 bytes";
  // Polling reads: the buffer must serve them, with no socket call.
  got += read_chars(&conn, 1, 511, &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ(188, bytes_waiting(fd)) << "a buffered byte read the socket";
  // Bytes 2 to 512 came from the buffer, which is now empty, so this read has to go to the socket
  // and takes the last 188.
  got += read_chars(&conn, 0, 1, &status);
  EXPECT_EQ(0, bytes_waiting(fd)) << "the 513th read takes the rest";
  got += read_chars(&conn, 1, 187, &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ(sent, got);
  EXPECT_EQ(0, conn.close());
}

TEST_F(ConnectionTest, WaitingReadTimesOutThenReadsLaterData) {
  loopback_server server;
  // The byte comes after about 500 ms and the limit is 300: the first wait ends near 300 with
  // nothing, the second would end near 600.
  server.pause(500).send("x").hold();
  server.start();
  // The byte comes after the first wait ran out and within the second.
  connection conn(limits_of(300));
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  char c = '?';
  EXPECT_EQ(GS_TRY_LATER, conn.get_char(0, &c));
  EXPECT_EQ('?', c) << "a failed read stored a byte";
  EXPECT_EQ(0, conn.get_char(0, &c)) << "the wait was not renewed";
  EXPECT_EQ('x', c);
  EXPECT_EQ(0, conn.close());
}

TEST_F(ConnectionTest, PollingReadDoesNotWait) {
  loopback_server server;
  server.hold();
  server.start();
  connection conn;
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  auto start = std::chrono::steady_clock::now();
  char c;
  EXPECT_EQ(GS_TRY_LATER, conn.get_char(1, &c));
  // The bound is far below the limit and far above what a call without a wait needs, so a slow
  // machine does not fail it.
  EXPECT_LT(seconds_since(start), 10.0) << "waited for the 30 seconds";
  EXPECT_EQ(0, conn.close());
}

TEST_F(ConnectionTest, PeerClosingDropsTheConnection) {
  struct {
    const char* catches;
    bool reset;
  } cases[] = {
      {"end of stream taken for data or a time-out", false},
      {"reset taken for a read failure", true},
  };
  for (const auto& c : cases) {
    loopback_server server;
    if (c.reset) {
      server.reset();
    } else {
      server.send("ab").close();
    }
    server.start();
    connection conn;
    ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
    // finish() comes before the reads, so that the server has made its close or reset by then.
    ASSERT_TRUE(server.finish());
    int status;
    // Three bytes are asked for where at most two were sent: "ab" must still be delivered before
    // the end is reported.
    std::string got = read_chars(&conn, 0, 3, &status);
    EXPECT_EQ(GS_CONNECTION_DROPPED, status) << c.catches;
    EXPECT_EQ(c.reset ? "" : "ab", got) << c.catches;
    EXPECT_EQ(0, conn.close());
  }
}

TEST_F(ConnectionTest, PutDataSendsAtMost1024BytesPerCall) {
  const std::string sent = pattern(3000);
  loopback_server server;
  server.receive_to_end();
  server.start();
  connection conn;
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  watch_sends(client_socket_of(server));
  EXPECT_EQ(0, conn.put_data(sent.data(), 0));
  EXPECT_TRUE(watched_sends().empty()) << "an empty put called send";
  EXPECT_EQ(0, conn.put_data(sent.data(), 3000));
  std::vector<size_t> sizes = watched_sends();
  // 3000 bytes in pieces of at most 1024 need three sends, 1024 + 1024 + 952; more are allowed, as
  // a send may take part of its piece.
  EXPECT_GE(sizes.size(), 3u);
  for (size_t size : sizes) {
    EXPECT_LE(size, 1024u);
  }
  EXPECT_EQ(0, conn.close());
  ASSERT_TRUE(server.finish());
  EXPECT_EQ(sent, server.received());
}

struct buffered_case {
  const char* catches;
  std::vector<size_t> puts;          // lengths of put_data_buffered calls
  // Both lists count from the first put: after_flush repeats the sends of before_flush and adds
  // the flush's own, if it had bytes to send.
  std::vector<size_t> before_flush;  // send lengths after the puts
  std::vector<size_t> after_flush;   // and after put_data_flush
};

TEST_F(ConnectionTest, BufferedPutSendsWholeBlocks) {
  const size_t b = connection_send_buffer_size;
  // Three puts of b / 2 + 44 make 3b / 2 + 132 bytes: the second put completes a block, and b / 2
  // + 132 stay until the flush.
  const buffered_case cases[] = {
      {"a block sent before the buffer is full", {b - 1}, {}, {b - 1}},
      {"a full buffer held until the next call", {b - 1, 1}, {b}, {b}},
      {"a large put sent whole, not in blocks", {b + 88}, {b}, {b, 88}},
      {"a block boundary lost across calls",
       {b / 2 + 44, b / 2 + 44, b / 2 + 44},
       {b},
       {b, b / 2 + 132}},
      {"single bytes not gathered",
       std::vector<size_t>(2 * b + 76, 1),
       {b, b},
       {b, b, 76}},
      {"an empty buffer flushed with a send", {b}, {b}, {b}},
  };
  for (const buffered_case& c : cases) {
    loopback_server server;
    server.receive_to_end();
    server.start();
    connection conn;
    ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
    watch_sends(client_socket_of(server));
    size_t total = 0;
    for (size_t length : c.puts) {
      total += length;
    }
    // One pattern runs through all puts, so a piece sent twice, lost or out of order shows in what
    // the server received.
    const std::string whole = pattern(total);
    size_t put = 0;
    for (size_t length : c.puts) {
      EXPECT_EQ(0, conn.put_data_buffered(whole.data() + put,
                                          static_cast<uint32_t>(length)));
      put += length;
    }
    EXPECT_EQ(c.before_flush, watched_sends()) << c.catches;
    EXPECT_EQ(0, conn.put_data_flush());
    EXPECT_EQ(c.after_flush, watched_sends()) << c.catches;
    EXPECT_EQ(0, conn.close());
    ASSERT_TRUE(server.finish());
    EXPECT_EQ(whole, server.received()) << c.catches;
  }
}

TEST_F(ConnectionTest, BufferedBytesArriveOnlyWithTheBlock) {
  const uint32_t b = connection_send_buffer_size;
  const std::string sent = pattern(b + 88);
  loopback_server server;
  server.receive_to_end();
  server.start();
  connection conn;
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  EXPECT_EQ(0, conn.put_data_buffered(sent.data(), b - 1));
  EXPECT_FALSE(server.wait_received(1, 200)) << "bytes left the buffer early";
  // The first of these 89 bytes fills the block and sends it; the other 88 stay until the flush.
  EXPECT_EQ(0, conn.put_data_buffered(sent.data() + b - 1, 89));
  ASSERT_TRUE(server.wait_received(b));
  EXPECT_FALSE(server.wait_received(b + 1, 200)) << "the rest left unflushed";
  EXPECT_EQ(0, conn.put_data_flush());
  ASSERT_TRUE(server.wait_received(b + 88));
  EXPECT_EQ(0, conn.close());
  ASSERT_TRUE(server.finish());
  EXPECT_EQ(sent, server.received());
}

TEST_F(ConnectionTest, PeerThatStopsReadingEndsSendAfterTheWait) {
  loopback_server server(0, 4096);
  server.hold();
  server.start();
  connection conn(limits_of(200));
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  // More than the kernel buffers on both sides can hold.
  const std::string block(8 << 20, 'x');
  int status = 0;
  // Up to 16 puts of 8 MiB, 128 MiB in all; the loop ends at the first put that runs out its wait.
  for (int i = 0; i < 16 && status == 0; ++i) {
    status = conn.put_data(block.data(), static_cast<uint32_t>(block.size()));
  }
  EXPECT_EQ(GS_TRY_LATER, status);
  EXPECT_EQ(0, conn.close());
}

// A server that accepts and resets at once: its reset comes before the wait
// for the connect ends. The connection was made all the same, and its end
// shows on the first read or send, as when the reset comes later.
TEST_F(ConnectionTest, ResetRightAfterAcceptIsNoFailedConnect) {
  loopback_server server;
  server.reset();
  server.start();
  // Holds back the end of the connect's wait, so that the server's reset is in before it.
  select_delay late(100);
  connection conn;
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()))
      << "a connection reset before the wait ended taken for a failed one";
  ASSERT_TRUE(server.finish());
  char c;
  EXPECT_EQ(GS_CONNECTION_DROPPED, conn.get_char(0, &c));
  EXPECT_EQ(GS_SEND_FAILED, conn.put_data("x", 1));
  EXPECT_EQ(0, conn.close());
}

TEST_F(ConnectionTest, SendToResetPeerFailsWithoutSignal) {
  loopback_server server;
  server.reset();
  server.start();
  connection conn;
  ASSERT_EQ(0, conn.connect_to("127.0.0.1", server.port_text()));
  ASSERT_TRUE(server.finish());
  // The first send may still be taken before the reset is seen; SIGPIPE
  // would end this test program.
  int status = 0;
  // Up to 100 sends, 5 ms apart, give the reset half a second to show; the loop stops at the first
  // failure.
  for (int i = 0; i < 100 && status == 0; ++i) {
    status = conn.put_data("x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(GS_SEND_FAILED, status);
  EXPECT_EQ(0, conn.close());
}
