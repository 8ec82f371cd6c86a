// Feeds arbitrary server bytes to the reply reader, reply after reply, and
// compares every code with a reader written here from the reply rules: the
// code of the last line (the first line whose fourth byte is not "-"), read
// from the stored first 255 bytes of that line like strtol, clamped to int.
// Each line handed to the handler, and the last line kept, is the stored
// bytes less a final LF and then a final CR.

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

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

std::string kept_text(const std::string& line) {
  std::string stored = line.substr(0, stored_bytes);
  for (char end : {'\n', '\r'}) {
    if (!stored.empty() && stored.back() == end) {
      stored.pop_back();
    }
  }
  return stored;
}

// The next reply of `bytes` from `*place`: its code, its lines as kept and
// where it ends, or false when the bytes end before its last line does.
bool next_reply(const std::string& bytes, size_t* place, int* out_code,
                std::vector<std::string>* out_lines) {
  out_lines->clear();
  for (;;) {
    size_t end = bytes.find('\n', *place);
    if (end == std::string::npos) {
      return false;
    }
    std::string line = bytes.substr(*place, end + 1 - *place);
    *place = end + 1;
    out_lines->push_back(kept_text(line));
    if (line.size() < 4 || line[3] != '-') {
      *out_code = expected_code(line);
      return true;
    }
  }
}

void keep_line(const char* line, size_t length, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_server server;
  smtp_session session = fuzz_session(&server);
  server.replies.assign(reinterpret_cast<const char*>(data), size);
  size_t place = 0;
  for (;;) {
    int expected = 0;
    std::vector<std::string> expected_lines;
    bool whole = next_reply(server.replies, &place, &expected, &expected_lines);
    smtp_reply reply;
    std::vector<std::string> lines;
    int code = read_smtp_reply(&session, &reply, keep_line, &lines);
    if (!whole) {
      fuzz_check(code == -1, "a reply cut short by the close gave a code");
      fuzz_check(server.read_position == size, "bytes left unread at close");
      break;
    }
    fuzz_check(code == expected && reply.code == code,
               "reply code differs from the reply rules");
    fuzz_check(lines == expected_lines,
               "lines handed on differ from the rules");
    const std::string& last = expected_lines.back();
    fuzz_check(
        std::string(reply.last_line) == last.substr(0, strlen(last.c_str())),
        "last line kept differs from the rules");
    fuzz_check(server.read_position == place,
               "reply read past its last line or stopped short of it");
  }
  return 0;
}
