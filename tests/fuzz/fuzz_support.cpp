/*
 * Puts an in-memory server under the SMTP session, so a fuzz target can script the replies and
 * inspect what was sent. fuzz_session points `current` at the target's fuzz_server and hands out a
 * session whose entry table holds the fake calls; each fake that keeps state works on `current`.
 * Replies are read in order through read_position, while sends, flushes, closes and TLS starts are
 * recorded for the target to check afterwards. The file also holds the failure exit and a strict
 * UTF-8 decoder.
 */
#include "tests/fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

#include "base/output.h"
#include "socket/gensock.h"
#include "socket/status.h"

namespace {

fuzz_server* current = nullptr;
// Only its address matters: it gives a non-null handle value that the checks can recognise.
char handle_target;

connection_handle open_handle() {
  return reinterpret_cast<connection_handle>(&handle_target);
}

int fake_connect(const char*, const char*, connection_handle* out) {
  *out = open_handle();
  return 0;
}

int fake_connect_within(const char* host, const char* service,
                        const network_limits* limits, connection_handle* out) {
  (void)limits;
  return fake_connect(host, service, out);
}

int fake_get_char(connection_handle handle, int, char* out) {
  fuzz_check(handle == open_handle(), "read on a closed or foreign handle");
  // The text read stays in `replies`, so an answer appended after a drop is served by the next
  // read.
  if (current->read_position >= current->replies.size()) {
    return GS_CONNECTION_DROPPED;
  }
  *out = current->replies[current->read_position++];
  return 0;
}

// The reply a willing server gives to one command line.
const char* answer_to(const std::string& line) {
  if (line.compare(0, 4, "DATA") == 0) {
    return "354 go ahead\r\n";
  }
  if (line.compare(0, 4, "QUIT") == 0) {
    return "221 bye\r\n";
  }
  return "250 ok\r\n";
}

int fake_put_data(connection_handle handle, const char* data, uint32_t length) {
  fuzz_check(handle == open_handle(), "send on a closed or foreign handle");
  current->lines.emplace_back(data, length);
  if (current->answer_commands) {
    current->replies += answer_to(current->lines.back());
  }
  return 0;
}

int fake_close(connection_handle handle) {
  fuzz_check(handle == open_handle(), "close of a closed or foreign handle");
  ++current->closes;
  return 0;
}

int fake_get_host_name(char* out, uint32_t size) {
  snprintf(out, size, "client.test");
  return 0;
}

int fake_put_data_buffered(connection_handle handle, const char* data,
                           uint32_t length) {
  fuzz_check(handle == open_handle(), "buffered send on a foreign handle");
  // Bytes that still fit are kept before the failure: with a limit of 10 and 8 held, a send of 5
  // stores 2 and fails. The size thus stops at the limit and the subtraction does not wrap while
  // the limit stays put.
  size_t room = current->buffered_limit - current->buffered.size();
  if (length > room) {
    current->buffered.append(data, room);
    return GS_CONNECTION_DROPPED;
  }
  current->buffered.append(data, length);
  return 0;
}

int fake_put_data_flush(connection_handle handle) {
  fuzz_check(handle == open_handle(), "flush on a foreign handle");
  ++current->flushes;
  return 0;
}

// The fake host name holds a dot, so the session never asks for these.
int fake_qualified_host_name(const char*, char*, uint32_t) {
  return GS_HOST_UNRESOLVED;
}

int fake_local_address(connection_handle, char*, uint32_t) {
  return GS_BAD_HANDLE;
}

// TLS starts at once: the fuzz targets feed the dialogue around it.
int fake_start_tls(connection_handle, const tls_request*, char* reason,
                   uint32_t reason_size) {
  if (reason_size > 0) {
    reason[0] = '\0';
  }
  ++current->tls_starts;
  current->lines_before_tls = current->lines.size();
  return 0;
}

}  // namespace

void fuzz_fail(const char* what) {
  fprintf(stderr, "fuzz property failed: %s\n", what);
  abort();
}

smtp_session fuzz_session(fuzz_server* server) {
  static gensock_entry_table table;
  // One server is current at a time, so a later call redirects earlier sessions too. The server
  // must outlive its session's use.
  current = server;
  set_quiet(true);
  // Filled by position, so the order must follow the fields of gensock_entry_table. The table is
  // static because the session gets its address.
  table = {fake_connect,        fake_get_char,
           fake_put_data,       fake_close,
           fake_get_host_name,  fake_put_data_buffered,
           fake_put_data_flush, fake_qualified_host_name,
           fake_local_address,  fake_connect_within,
           fake_start_tls};
  smtp_session session(&table, network_limits());
  session.conn = open_handle();
  return session;
}

size_t utf8_char_at(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    return 1;
  }
  size_t more = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
  if (more == 0 || i + more >= s.size()) {
    return 0;
  }
  // Keeps the lead byte's payload bits. E2 82 AC has more = 2: 0xE2 & 0x0F is 2, and the two
  // following bytes make it 0x20AC.
  unsigned value = c & (0x3F >> more);
  for (size_t k = 1; k <= more; ++k) {
    unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next >> 6) != 2) {
      return 0;
    }
    value = value << 6 | (next & 0x3F);
  }
  // Smallest value that needs each length, indexed by `more`; C0 80 decodes to 0, below 0x80, and
  // is refused.
  static const unsigned lowest[] = {0, 0x80, 0x800, 0x10000};
  if (value < lowest[more] || value > 0x10FFFF ||
      (value >= 0xD800 && value < 0xE000)) {
    return 0;
  }
  return more + 1;
}
