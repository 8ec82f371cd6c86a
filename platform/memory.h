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

#endif  // PLATFORM_MEMORY_H
