// The first line of a pass file, read through a reader that hands out the
// file in pieces of 1, 2, 3, 7 or 4096 bytes and may fail after a given
// number of bytes, into a buffer of 1 to 64 bytes. The outcome must be the
// line as the rules below give it: up to its LF, one CR before that taken
// off, too long when neither the line nor its LF fits; every byte past the
// line wiped; a failed read always reported, never a line cut short.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "platform/secret_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct pieces {
  const char* data;
  size_t size;
  size_t served;
  size_t piece;
  size_t fail_at;  // SIZE_MAX: never
  bool failed;
};

int read_pieces(void* file, char* buffer, size_t size, size_t* out_count) {
  pieces* p = static_cast<pieces*>(file);
  if (p->served >= p->fail_at) {
    p->failed = true;
    return 1;
  }
  size_t count = p->size - p->served;
  count = count < size ? count : size;
  count = count < p->piece ? count : p->piece;
  memcpy(buffer, p->data + p->served, count);
  p->served += count;
  *out_count = count;
  return 0;
}

// What the rules say for `content` and a buffer of `size` bytes.
secret_file_result expected(const std::string& content, size_t size,
                            std::string* out_line) {
  size_t room = size - 1;  // the NUL takes one
  size_t lf = content.find('\n');
  size_t length = 0;
  if (lf != std::string::npos && lf <= room) {
    length = lf;  // the line and its LF, or the line filling the room
  } else if (content.size() <= room) {
    length = content.size();
  } else {
    return secret_file_too_long;
  }
  if (length > 0 && content[length - 1] == '\r') {
    --length;
  }
  *out_line = content.substr(0, length);
  return secret_file_read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  static const size_t piece_sizes[] = {1, 2, 3, 7, 4096};
  size_t buffer_size = 1 + data[0] % 64;
  pieces file = {reinterpret_cast<const char*>(data) + 3,
                 size - 3,
                 0,
                 piece_sizes[data[1] % 5],
                 data[2] == 0xFF ? SIZE_MAX : data[2],
                 false};
  std::string content(file.data, file.size);
  char out[64];
  memset(out, 'Z', sizeof out);
  size_t length = 99;
  secret_file_result result =
      read_secret_line(read_pieces, &file, out, buffer_size, &length);
  if (file.failed) {
    fuzz_check(result == secret_file_unreadable,
               "a failed read was not reported");
    return 0;
  }
  std::string line;
  secret_file_result rule = expected(content, buffer_size, &line);
  fuzz_check(result == rule, "the outcome differs from the rules");
  if (result != secret_file_read) {
    return 0;
  }
  fuzz_check(length == line.size() && memcmp(out, line.data(), length) == 0,
             "the line differs from the rules");
  for (size_t i = length; i < buffer_size; ++i) {
    fuzz_check(out[i] == '\0', "a byte past the line was not wiped");
  }
  for (size_t i = buffer_size; i < sizeof out; ++i) {
    fuzz_check(out[i] == 'Z', "a byte past the buffer was written");
  }
  return 0;
}
