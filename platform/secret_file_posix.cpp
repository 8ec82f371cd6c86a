#include "platform/secret_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secret_line.h"
#include "platform/tls.h"

static int read_descriptor(void* file, char* buffer, size_t size,
                           size_t* out_count) {
  int fd = *static_cast<int*>(file);
  for (;;) {
    ssize_t got = read(fd, buffer, size);
    if (got >= 0) {
      *out_count = static_cast<size_t>(got);
      return 0;
    }
    if (errno != EINTR) {
      return 1;
    }
  }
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
  // A file another user owns is that user's to rewrite: as root, a 0600
  // file of nobody's would give nobody the say over the login.
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    return secret_file_foreign;
  }
  return read_secret_line(read_descriptor, &fd, out, size, out_length);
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
