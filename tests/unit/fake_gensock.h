#ifndef TESTS_UNIT_FAKE_GENSOCK_H
#define TESTS_UNIT_FAKE_GENSOCK_H

#include <stddef.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "smtp/session.h"
#include "smtp/transmit.h"
#include "socket/deadline.h"
#include "socket/gensock.h"
#include "socket/status.h"
#include "tests/unit/stdout_capture.h"

// A scripted SMTP server behind the socket layer's entry table, for tests of
// the SMTP client. It serves `replies` byte by byte, records every byte and
// call the client makes, and fails where the script says.
struct fake_gensock {
  // The script.
  std::string replies;                       // what the server sends
  int read_failure = GS_CONNECTION_DROPPED;  // once `replies` is used up
  std::vector<int> connect_statuses;         // one per connect; then 0
  int host_name_status = 0;
  std::string host_name = "client.test";
  std::string qualified_name;  // empty: the resolver gives no name with a dot
  int local_address_status = 0;
  std::string local_address = "[192.0.2.10]";
  int put_data_status = 0;
  size_t buffered_limit = SIZE_MAX;  // buffered bytes taken before failing
  int buffered_failure = GS_CONNECTION_DROPPED;
  int close_status = 0;
  int tls_status = 0;  // what start_tls returns, with tls_reason
  std::string tls_reason = "certificate refused: certificate has expired";

  // The record.
  size_t read_position = 0;
  std::string wire;      // every byte handed over, unbuffered or buffered
  std::string buffered;  // the buffered bytes alone
  // One entry per call: "connect <host> <service>", "gethostname",
  // "put_data <line>", "buffered" (once per run of such calls), "flush",
  // "close", "qualify <name>", "local_address", "start_tls <server name>
  // <CA file or -> verify|no-verify"; an entry handed a null handle records
  // "<entry> null handle".
  std::vector<std::string> calls;
  size_t connect_count = 0;
  int close_count = 0;
  network_limits limits_given;  // by the last connect
};

// The handle the fake hands out; any non-null value the client must pass
// back unchanged.
connection_handle fake_handle();

// An entry table whose entries reach `fake`; the one fake they reach is
// the last one given here.
const gensock_entry_table* fake_entries(fake_gensock* fake);

// A NUL-terminated text as the source of one piece, whose header end is its
// first CR LF CR LF.
class whole_text {
 public:
  explicit whole_text(const char* text);
  text_source source();

 private:
  static int next_piece(void* context, const char** out_data,
                        size_t* out_length);
  const char* text_;
  bool given_ = false;
};

// transmit_text and send_smtp_text of a whole NUL-terminated text.
int transmit_whole_text(smtp_session* session, const char* text);
int send_whole_text(smtp_session* session, const char* text);

// A test whose SMTP client talks to a fresh fake server through `session_`,
// open on fake_handle(); restart() gives the next row of a table its own.
class fake_gensock_test : public testing::Test {
 protected:
  void SetUp() override {
    set_quiet(false);
    restart();
  }
  void restart() {
    fake_ = fake_gensock();
    session_ = smtp_session(fake_entries(&fake_), network_limits());
    session_.conn = fake_handle();
  }
  fake_gensock fake_;
  smtp_session session_{nullptr, network_limits()};
};

#endif  // TESTS_UNIT_FAKE_GENSOCK_H
