#ifndef PLATFORM_SPOOL_FOLDER_H
#define PLATFORM_SPOOL_FOLDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A folder of files that several processes share: each file is written
// whole under a name of its own, then renamed; a reader takes a file for
// itself alone (a lock the system drops when the process ends, however it
// ends) before it reads, removes or moves it.

struct spool_folder;
struct spool_file;

// Results beside 0.
constexpr int spool_cannot_open = 1;  // cannot be made, opened or read
constexpr int spool_unsafe = 2;       // as root: a folder on the path others
                                      // may change, or a symbolic link
constexpr int spool_busy = 3;         // another process holds the file
constexpr int spool_gone = 4;         // no file by that name (any more)
constexpr int spool_io_failed = 5;    // a read, write, flush or rename failed

// Opens the folder `path`, making each missing part of it (mode 0700 on
// POSIX systems whatever the umask). On POSIX systems, when running as root,
// refuses a folder on the path that group or others may write (a sticky one
// excepted) or that root does not own, and a symbolic link (spool_unsafe).
// On 0 `*out` is to be released with close_spool_folder.
int open_spool_folder(const char* path, spool_folder** out);

// Opens the folder `name` inside `folder`, making it when missing, checked
// as open_spool_folder checks.
int open_spool_subfolder(spool_folder* folder, const char* name,
                         spool_folder** out);

// Releases a folder. Null is allowed.
void close_spool_folder(spool_folder* folder);

// Makes the new file `name` in `folder` for writing, readable and writable
// by its owner alone (mode 0600 on POSIX systems); fails when a file (or a
// link) of that name exists. On 0 `*out` is to be released with
// close_spool_file.
int create_spool_file(spool_folder* folder, const char* name, spool_file** out);

// Writes the `length` bytes at `data` at the end of what was written.
int write_spool_file(spool_file* file, const char* data, size_t length);

// Has the system write what the file holds to the disk.
int sync_spool_file(spool_file* file);

// Closes the file (null is allowed); the lock of a claimed file goes with
// it. Returns 0, or spool_io_failed when the system reports a failed write.
int close_spool_file(spool_file* file);

// Opens the regular file `name` of `folder` for reading and takes it for
// this process alone, without waiting: spool_busy while another process
// holds it, spool_gone when no file has that name (any more, also when it
// was removed or moved while this call took it). On 0 `*out` is held
// until close_spool_file; the holder may still remove or move it.
int claim_spool_file(spool_folder* folder, const char* name, spool_file** out);

// Reads up to `size` bytes from where the last read ended; `*out_count` is
// 0 at the end of the file.
int read_spool_file(spool_file* file, char* buffer, size_t size,
                    size_t* out_count);

// The size of the file in bytes.
int spool_file_size(spool_file* file, uint64_t* out_size);

// Renames the file `from` of `folder` to `to` in `to_folder` (which may be
// `folder`) in one step: no process sees the file under both names or
// under neither. A file already named `to` may be replaced: the caller
// picks names no other file has.
int rename_spool_file(spool_folder* folder, const char* from,
                      spool_folder* to_folder, const char* to);

// Has the system write the folder's names to the disk (after a rename).
// Best effort: Windows writes a rename through at once.
void sync_spool_folder(spool_folder* folder);

// Removes the file `name` of `folder`; a file another process holds open
// goes when it is closed.
int remove_spool_file(spool_folder* folder, const char* name);

// The names of the regular files in `folder`, in no particular order.
int list_spool_folder(spool_folder* folder, std::vector<std::string>* out);

// Microseconds since 1970 by the system's clock (UTC). Cannot fail.
uint64_t spool_clock_microseconds();

#endif  // PLATFORM_SPOOL_FOLDER_H
