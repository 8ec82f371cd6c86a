#include "platform/memory.h"

#include <stdlib.h>
#include <sys/mman.h>

// Below this a buffer comes from malloc: a mapping of its own is not worth
// its two system calls.
static const size_t mapped_buffer_size = size_t{2} << 20;

char* allocate_buffer(size_t size) {
  if (size < mapped_buffer_size) {
    return static_cast<char*>(malloc(size));
  }
  void* buffer = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    return nullptr;
  }
  // A body of 100 MiB is 25,600 faults of 4 KiB pages but only 50 of 2 MiB;
  // the advice is only a hint, so its result does not matter.
  madvise(buffer, size, MADV_HUGEPAGE);
  return static_cast<char*>(buffer);
}

void lock_secret_memory(void* data, size_t size) { mlock(data, size); }

void unlock_secret_memory(void* data, size_t size) { munlock(data, size); }

void release_buffer(char* buffer, size_t size) {
  if (buffer == nullptr) {
    return;
  }
  if (size < mapped_buffer_size) {
    free(buffer);
  } else {
    munmap(buffer, size);
  }
}
