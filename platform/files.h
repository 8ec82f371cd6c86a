#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Room for a full path name, terminating NUL included.
constexpr size_t path_name_size = 4096;

// True when the file `name` can be opened for reading by this program.
// Never blocks, also not on a FIFO without a writer.
bool file_exists_for_reading(const char* name);

// The full name of the file `name`, from the root of its drive or of the
// file system, for a later process whose working folder differs. Returns 0,
// or nonzero when the working folder cannot be had.
int full_file_name(const char* name, std::string* out);

// How standard input is copied: as text, or byte for byte.
enum class console_copy { text, binary };

// An opened body file.
struct body_file;

// Makes a new, empty, uniquely named file whose name begins with "qmx" in
// the directory for temporary files (never one another process could have
// placed first), and copies standard input into it. As text, CR LF is read
// as LF, a byte 0x1A ends input from a file or pipe, every LF is written as
// CR LF, a lone CR is kept; as binary, every byte is copied unchanged up to
// the end of input. The copy is private and nothing can be swapped for it:
// its name is gone at once (on Windows, with its last handle), and it is
// read back through the same descriptor, so a run ended by a signal leaves
// nothing behind. `*out_name` receives the name it was made with (else it
// is empty). Returns 0 with `*out` open for reading from the start (release
// it with close_body_file); nonzero when the file cannot be made or standard
// input cannot be copied into it whole (a read or write error, a full disk),
// with `*out` null and nothing left behind.
int copy_console_input(console_copy mode, char (*out_name)[path_name_size],
                       body_file** out);

// Results of the body file operations.
constexpr int body_cannot_open = 1;
constexpr int body_not_disk_file = 2;
constexpr int body_no_size = 3;
constexpr int body_read_failed = 4;

// Opens `name` for reading, shared with other readers, for one sequential
// pass. On 0 `*out` must be released with close_body_file.
int open_body_file(const char* name, body_file** out);

// 0 when the opened file is a disk file (no device, pipe, socket or
// directory), else body_not_disk_file.
int check_disk_file(body_file* file);

// Stores the file's size in bytes, all 64 bits of it; body_no_size when it
// cannot be had.
int get_body_file_size(body_file* file, uint64_t* out_size);

// Reads the next `size` bytes of the file into `buffer`, fewer only where
// the file ends, and stores their number in `*out_count`.
// body_read_failed on an error.
int read_body_chunk(body_file* file, char* buffer, size_t size,
                    size_t* out_count);

// Makes `offset` (from the file's start) the place the next read begins.
// body_read_failed when the system refuses.
int set_body_file_position(body_file* file, uint64_t offset);

// Closes the file. Null is allowed.
void close_body_file(body_file* file);

#endif  // PLATFORM_FILES_H
