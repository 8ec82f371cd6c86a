#include "platform/secret_line.h"

#include <string.h>

#include "platform/tls.h"

namespace {

// Reads until a line feed arrives, the file ends or `size` - 1 bytes are
// in; stores how many bytes came in `*out_used`. A line that fills the
// buffer is too long unless its line feed comes next.
secret_file_result read_first_line(secret_read read, void* file, char* out,
                                   size_t size, size_t* out_used) {
  size_t used = 0;
  while (used + 1 < size && memchr(out, '\n', used) == nullptr) {
    size_t got = 0;
    if (read(file, out + used, size - 1 - used, &got) != 0) {
      return secret_file_unreadable;
    }
    if (got == 0) {
      break;
    }
    used += got;
  }
  *out_used = used;
  if (memchr(out, '\n', used) == nullptr && used + 1 >= size) {
    // The byte after a full buffer decides; a failed read must not pass
    // for the file's end, which would take a line cut short as the secret.
    char next = '\0';
    size_t more = 0;
    if (read(file, &next, 1, &more) != 0) {
      return secret_file_unreadable;
    }
    if (more == 1 && next != '\n') {
      return secret_file_too_long;
    }
  }
  return secret_file_read;
}

}  // namespace

secret_file_result read_secret_line(secret_read read, void* file, char* out,
                                    size_t size, size_t* out_length) {
  *out_length = 0;
  size_t used = 0;
  secret_file_result result = read_first_line(read, file, out, size, &used);
  if (result != secret_file_read) {
    return result;
  }
  const char* end = static_cast<const char*>(memchr(out, '\n', used));
  size_t length = end != nullptr ? static_cast<size_t>(end - out) : used;
  if (length > 0 && out[length - 1] == '\r') {
    --length;
  }
  tls_wipe(out + length, size - length);
  *out_length = length;
  return secret_file_read;
}
