#ifndef PLATFORM_DESCRIPTOR_POSIX_H
#define PLATFORM_DESCRIPTOR_POSIX_H

#include <stddef.h>

// Writes all `length` bytes at `data` to the descriptor `fd`, going on after
// short writes and interruptions. Returns 0, or nonzero on a write error.
int write_all(int fd, const char* data, size_t length);

#endif  // PLATFORM_DESCRIPTOR_POSIX_H
