#include "platform/secret_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tls.h"

// Reads until a line feed arrives, the file ends or `size` - 1 bytes are
// in; stores how many bytes came in `*out_used`.
static secret_file_result read_first_line(int fd, char* out, size_t size,
                                          size_t* out_used) {
  size_t used = 0;
  while (used + 1 < size && memchr(out, '\n', used) == nullptr) {
    ssize_t got = read(fd, out + used, size - 1 - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return secret_file_unreadable;
    }
    if (got == 0) {
      break;
    }
    used += static_cast<size_t>(got);
  }
  *out_used = used;
  if (memchr(out, '\n', used) == nullptr && used + 1 >= size) {
    char next = '\0';
    ssize_t more = read(fd, &next, 1);
    if (more > 0 && next != '\n') {
      return secret_file_too_long;
    }
  }
  return secret_file_read;
}

static secret_file_result read_open_file(int fd, char* out, size_t size,
                                         size_t* out_length) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    return secret_file_unreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    return secret_file_not_regular;
  }
  if ((info.st_mode & 077) != 0) {
    return secret_file_exposed;
  }
  size_t used = 0;
  secret_file_result result = read_first_line(fd, out, size, &used);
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

secret_file_result read_secret_file(const char* name, char* out, size_t size,
                                    size_t* out_length) {
  *out_length = 0;
  if (size == 0) {
    return secret_file_too_long;
  }
  // O_NONBLOCK: a FIFO must not hold the run waiting for a writer.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    tls_wipe(out, size);
    return secret_file_cannot_open;
  }
  secret_file_result result = read_open_file(fd, out, size, out_length);
  close(fd);
  if (result != secret_file_read) {
    tls_wipe(out, size);
    *out_length = 0;
  }
  return result;
}
