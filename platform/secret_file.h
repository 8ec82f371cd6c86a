#ifndef PLATFORM_SECRET_FILE_H
#define PLATFORM_SECRET_FILE_H

#include <stddef.h>

// Outcomes of read_secret_file.
enum secret_file_result {
  secret_file_read,         // the first line is in the buffer
  secret_file_cannot_open,  // missing, or no permission to read it
  secret_file_not_regular,  // a directory, device, FIFO or socket
  secret_file_exposed,      // group or others have access to it
  secret_file_foreign,      // owned by neither the running user nor root
  secret_file_too_long,     // the first line does not fit
  secret_file_unreadable,   // a read failed
};

// Reads the first line of the file `name`, its line end (LF or CR LF) not
// included, into the `size` bytes at `out`, NUL-ended, and its length into
// `*out_length`. The file must be a regular file; on POSIX systems also
// one that neither group nor others have any access to, owned by the
// running user or root, as ssh asks of a key. Every byte read beyond the line
// is wiped; on failure `out` is wiped and `*out_length` is 0.
secret_file_result read_secret_file(const char* name, char* out, size_t size,
                                    size_t* out_length);

#endif  // PLATFORM_SECRET_FILE_H
