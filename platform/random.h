#ifndef PLATFORM_RANDOM_H
#define PLATFORM_RANDOM_H

#include <stddef.h>

// Fills the `size` bytes at `out` from the system's random generator, meant
// for secrets, so that no other run can guess or repeat them. Returns 0, or
// nonzero when the system gives none.
int system_random_bytes(unsigned char* out, size_t size);

// The id the system gave this process.
unsigned long current_process_id();

#endif  // PLATFORM_RANDOM_H
