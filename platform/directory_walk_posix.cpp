#include "platform/directory_walk_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Whether a directory that root writes through may be trusted: only root
// may change what it holds. A sticky directory (/tmp) is trusted too, as
// others cannot replace an entry root owns there.
static bool trusted_for_root(const struct stat& info) {
  bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  bool sticky = (info.st_mode & S_ISVTX) != 0;
  return info.st_uid == 0 && (!others_write || sticky);
}

int open_directory_walk(const std::string& directory, bool create, mode_t mode,
                        bool check_for_root, int* out_fd) {
  int fd =
      open(directory[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return directory_not_opened;
  }
  size_t start = 0;
  while (start < directory.size()) {
    size_t end = directory.find('/', start);
    if (end == std::string::npos) {
      end = directory.size();
    }
    std::string part = directory.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (create && mkdirat(fd, part.c_str(), mode) == 0 &&
        fchmodat(fd, part.c_str(), mode, 0) != 0) {
      close(fd);
      return directory_not_opened;
    }
    int next = openat(
        fd, part.c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (check_for_root ? O_NOFOLLOW : 0));
    if (next < 0) {
      // A symbolic link planted for a directory would send the files
      // elsewhere.
      struct stat link;
      bool is_link =
          fstatat(fd, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode);
      close(fd);
      return check_for_root && is_link ? directory_unsafe
                                       : directory_not_opened;
    }
    close(fd);
    struct stat info;
    if (check_for_root &&
        (fstat(next, &info) != 0 || !trusted_for_root(info))) {
      close(next);
      return directory_unsafe;
    }
    fd = next;
  }
  *out_fd = fd;
  return 0;
}
