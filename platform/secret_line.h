#ifndef PLATFORM_SECRET_LINE_H
#define PLATFORM_SECRET_LINE_H

#include <stddef.h>

#include "platform/secret_file.h"

// Reads up to `size` bytes of an open file into `buffer`: 0 with the count
// (0 at the file's end) in `*out_count`, or nonzero when the read failed.
using secret_read = int (*)(void* file, char* buffer, size_t size,
                            size_t* out_count);

// The part of read_secret_file both systems share, once the file is open
// and has passed the system's checks: reads the first line through `read`
// as read_secret_file says, wiping every byte beyond it. On failure `out`
// may hold what was read: read_secret_file wipes it then, as it does for
// every failure.
secret_file_result read_secret_line(secret_read read, void* file, char* out,
                                    size_t size, size_t* out_length);

#endif  // PLATFORM_SECRET_LINE_H
