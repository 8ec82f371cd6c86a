// Feeds arbitrary server bytes to the reply reader, reply after reply, and
// compares every code with a reader written here from the reply rules: the
// code of the last line (the first line whose fourth byte is not "-"), read
// from the stored first 255 bytes of that line like strtol, clamped to int.

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "smtp/reply.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The reply line buffer keeps this many bytes of a line.
constexpr size_t stored_bytes = 255;

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

int expected_code(const std::string& line) {
  std::string stored = line.substr(0, stored_bytes);
  stored = stored.substr(0, strlen(stored.c_str()));  // a NUL ends the text
  size_t i = 0;
  while (i < stored.size() && is_c_space(stored[i])) {
    ++i;
  }
  bool negative = false;
  if (i < stored.size() && (stored[i] == '+' || stored[i] == '-')) {
    negative = stored[i] == '-';
    ++i;
  }
  long long magnitude = 0;
  for (; i < stored.size() && stored[i] >= '0' && stored[i] <= '9'; ++i) {
    if (magnitude <= INT_MAX) {
      magnitude = magnitude * 10 + (stored[i] - '0');
    }
  }
  long long value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// The next reply of `bytes` from `*place`: its code and where it ends, or
// false when the bytes end before its last line does.
bool next_reply(const std::string& bytes, size_t* place, int* out_code) {
  for (;;) {
    size_t end = bytes.find('\n', *place);
    if (end == std::string::npos) {
      return false;
    }
    std::string line = bytes.substr(*place, end + 1 - *place);
    *place = end + 1;
    if (line.size() < 4 || line[3] != '-') {
      *out_code = expected_code(line);
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_server server;
  install_fuzz_server(&server);
  server.replies.assign(reinterpret_cast<const char*>(data), size);
  size_t place = 0;
  for (;;) {
    int expected = 0;
    bool whole = next_reply(server.replies, &place, &expected);
    int code = get_smtp_reply(fuzz_handle());
    if (!whole) {
      fuzz_check(code == -1, "a reply cut short by the close gave a code");
      fuzz_check(server.read_position == size, "bytes left unread at close");
      break;
    }
    fuzz_check(code == expected, "reply code differs from the reply rules");
    fuzz_check(server.read_position == place,
               "reply read past its last line or stopped short of it");
  }
  return 0;
}
