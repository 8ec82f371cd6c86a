#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "frontend/message/body_source.h"
#include "smtp/session.h"
#include "socket/status.h"

// Helpers shared by the fuzz targets: a failed property stops the run with
// a message, and a server behind the socket layer's entry table.

// The sizes of the pieces a text or body is cut into where the targets
// check that it makes no difference: every boundary, odd ones, and the
// program's own chunk.
constexpr size_t fuzz_piece_sizes[] = {1, 7, 4096, body_chunk_size};

// Prints `what` and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fuzz_fail(const char* what);

// Aborts with `what` unless `condition` holds.
inline void fuzz_check(bool condition, const char* what) {
  if (!condition) {
    fuzz_fail(what);
  }
}

// The number of bytes of the UTF-8 character at `s[i]`, or 0 when it is
// malformed (cut short, overlong, a surrogate, past U+10FFFF).
size_t utf8_char_at(const std::string& s, size_t i);

// A server behind gensock_entries. Reads are served from `replies`, then
// fail with GS_CONNECTION_DROPPED. Every unbuffered line is kept in `lines`,
// every buffered byte in `buffered`. When `answer_commands` is set, each
// line sent queues the reply a willing server gives to it (354 to DATA, 221
// to QUIT, 250 to the rest). A buffered send fails once `buffered_limit`
// bytes are taken. TLS always starts, and is counted.
struct fuzz_server {
  std::string replies;
  size_t read_position = 0;
  bool answer_commands = false;
  std::vector<std::string> lines;
  std::string buffered;
  size_t buffered_limit = SIZE_MAX;
  int flushes = 0;
  int closes = 0;
  int tls_starts = 0;
  size_t lines_before_tls = 0;  // lines sent when TLS last started
};

// Makes the run quiet and returns a session whose entry table reaches
// `server`, open on the server's one connection.
smtp_session fuzz_session(fuzz_server* server);

#endif  // TESTS_FUZZ_FUZZ_SUPPORT_H
