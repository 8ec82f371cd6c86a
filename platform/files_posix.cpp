#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

bool file_exists_for_reading(const char* name) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}
