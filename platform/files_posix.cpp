#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/descriptor_posix.h"

struct body_file {
  int fd;
};

bool file_exists_for_reading(const char* name) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

// Reads standard input with the rules of a text stream and writes it to
// `fd` with CR LF line ends. A CR is held back until the next byte shows
// whether it begins a CR LF pair. Returns 0, or 1 when a read or write
// failed: the copy is then not the whole input.
// Reads standard input, again when a signal broke the read off: the byte
// count, 0 at its end, -1 on an error.
static ssize_t read_input(char* buffer, size_t size) {
  for (;;) {
    ssize_t got = read(0, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

static int copy_text(int fd) {
  struct stat info;
  bool from_terminal = fstat(0, &info) == 0 && S_ISCHR(info.st_mode);
  char in[65536];
  char out[2 * sizeof in + 2];
  bool held_cr = false;
  bool line_start = true;
  for (;;) {
    ssize_t got = read_input(in, sizeof in);
    if (got < 0) {
      return 1;
    }
    bool ended = got == 0;
    size_t used = 0;
    for (ssize_t i = 0; i < got; ++i) {
      char c = in[i];
      if (held_cr && c != '\n') {
        out[used++] = '\r';
        line_start = false;
      }
      held_cr = false;
      // From a terminal, Ctrl-Z ends input only at the start of a line.
      if (c == '\x1a' && (!from_terminal || line_start)) {
        ended = true;
        break;
      }
      if (c == '\r') {
        held_cr = true;
      } else if (c == '\n') {
        out[used++] = '\r';
        out[used++] = '\n';
        line_start = true;
      } else {
        out[used++] = c;
        line_start = false;
      }
    }
    if (ended && held_cr) {
      out[used++] = '\r';
    }
    if (write_all(fd, out, used) != 0) {
      return 1;
    }
    if (ended) {
      return 0;
    }
  }
}

// Copies standard input to `fd` unchanged. Returns 0, or 1 when a read or
// write failed.
static int copy_binary(int fd) {
  char in[65536];
  for (;;) {
    ssize_t got = read_input(in, sizeof in);
    if (got < 0) {
      return 1;
    }
    if (got == 0) {
      return 0;
    }
    if (write_all(fd, in, static_cast<size_t>(got)) != 0) {
      return 1;
    }
  }
}

int copy_console_input(console_copy mode, char (*out_name)[path_name_size],
                       body_file** out) {
  (*out_name)[0] = '\0';
  *out = nullptr;
  const char* directory = getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') {
    directory = "/tmp";
  }
  char name[path_name_size];
  int length = snprintf(name, sizeof name, "%s/qmxXXXXXX", directory);
  if (length < 0 || static_cast<size_t>(length) >= sizeof name) {
    return 1;
  }
  // mkstemp creates the file with O_EXCL and mode 0600, open for reading
  // and writing. The name goes at once: what the visitor typed is never
  // left in the directory, and another user who can write there cannot put
  // a link in its place before it is read.
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  memcpy(*out_name, name, static_cast<size_t>(length) + 1);
  unlink(name);
  int status = mode == console_copy::binary ? copy_binary(fd) : copy_text(fd);
  if (status == 0 && lseek(fd, 0, SEEK_SET) != 0) {
    status = 1;
  }
  if (status != 0) {
    close(fd);
    return status;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *out = new body_file{fd};
  return 0;
}

int open_body_file(const char* name, body_file** out) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused next.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return body_cannot_open;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *out = new body_file{fd};
  return 0;
}

int check_disk_file(body_file* file) {
  struct stat info;
  if (fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return body_not_disk_file;
  }
  return 0;
}

int get_body_file_size(body_file* file, uint64_t* out_size) {
  struct stat info;
  if (fstat(file->fd, &info) != 0 || info.st_size < 0) {
    return body_no_size;
  }
  *out_size = static_cast<uint64_t>(info.st_size);
  return 0;
}

int read_body_chunk(body_file* file, char* buffer, size_t size,
                    size_t* out_count) {
  // The descriptor is non-blocking, which changes nothing for a disk file.
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = read(file->fd, buffer + filled, size - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return body_read_failed;
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  *out_count = filled;
  return 0;
}

int set_body_file_position(body_file* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return body_read_failed;
  }
  return 0;
}

void close_body_file(body_file* file) {
  if (file != nullptr) {
    close(file->fd);
    delete file;
  }
}

int full_file_name(const char* name, std::string* out) {
  if (name[0] == '/') {
    *out = name;
    return 0;
  }
  char working[PATH_MAX];
  if (getcwd(working, sizeof working) == nullptr) {
    return 1;
  }
  *out = working;
  *out += '/';
  *out += name;
  return 0;
}
