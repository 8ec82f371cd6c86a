#ifndef PLATFORM_MEMORY_H
#define PLATFORM_MEMORY_H

#include <stddef.h>

// Allocates `size` bytes for one of a run's large buffers, asking the system
// to back a big one with large pages where it can (fewer page faults as the
// buffer is filled). Returns null when the memory cannot be had. Release it
// with release_buffer and the same size.
char* allocate_buffer(size_t size);

// Releases a buffer from allocate_buffer. Null is allowed.
void release_buffer(char* buffer, size_t size);

// Asks the system to keep the pages of the `size` bytes at `data`, which
// will hold a secret, in memory and out of swap space. Best effort: where
// the system refuses (a limit on locked memory), nothing changes.
void lock_secret_memory(void* data, size_t size);

// Undoes lock_secret_memory, once the bytes are wiped.
void unlock_secret_memory(void* data, size_t size);

#endif  // PLATFORM_MEMORY_H
