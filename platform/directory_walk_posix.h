#ifndef PLATFORM_DIRECTORY_WALK_POSIX_H
#define PLATFORM_DIRECTORY_WALK_POSIX_H

#include <sys/types.h>

#include <string>

// Results of open_directory_walk beside 0.
constexpr int directory_not_opened = 1;
// A directory on the path could let another user decide what root writes
// there: one that group or others may write (a sticky one such as /tmp
// excepted), one not owned by root, or a symbolic link in its place.
constexpr int directory_unsafe = 2;

// Walks `directory` one part at a time from "/" (or the working directory
// for a relative path). With `create`, makes each missing part with `mode`
// whatever the umask. With `check_for_root`, refuses a part that another
// user could change or a symbolic link in its place (directory_unsafe). On
// 0 `*out_fd` is a descriptor of the last directory, open for reading, for
// the caller to close; otherwise directory_not_opened or directory_unsafe.
int open_directory_walk(const std::string& directory, bool create, mode_t mode,
                        bool check_for_root, int* out_fd);

#endif  // PLATFORM_DIRECTORY_WALK_POSIX_H
