/*
 * Fills buffers with the kernel's random bytes by looping over getrandom, and turns to reading
 * /dev/urandom when that call fails for a reason other than an interrupting signal.
 */
#include "platform/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

// getrandom where the kernel has it; /dev/urandom where it does not (ENOSYS)
// or a sandbox forbids it.
static int read_urandom(unsigned char* out, size_t size) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size ? 0 : 1;
}

int system_random_bytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // The fallback starts again at the first byte, overwriting whatever getrandom had already
      // delivered, so no count has to be handed over.
      return read_urandom(out, size);
    }
    got += static_cast<size_t>(n);
  }
  return 0;
}

unsigned long current_process_id() {
  return static_cast<unsigned long>(getpid());
}
