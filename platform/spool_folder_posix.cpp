/*
 * Implements the shared folder on descriptors: a folder handle holds an open directory, and files
 * are created, claimed, renamed and removed relative to it. A reader claims a file with flock
 * before reading it, and closing the file drops the lock. That lock is advisory, so it holds back
 * only processes that also use flock. The open, create and claim calls set their handle only when
 * they return 0.
 */
#include "platform/spool_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/descriptor_posix.h"
#include "platform/directory_walk_posix.h"

// Every file is reached through the descriptor of its folder, so nothing on
// the folder's path can be swapped once it is open.
struct spool_folder {
  int fd;
  // Taken from the effective user when the first folder is opened and handed down to subfolders,
  // so a whole tree keeps one policy.
  bool as_root;
};

struct spool_file {
  int fd;
};

static int spool_status_of_walk(int status) {
  if (status == directory_unsafe) {
    return spool_unsafe;
  }
  return status != 0 ? spool_cannot_open : 0;
}

int open_spool_folder(const char* path, spool_folder** out) {
  bool as_root = geteuid() == 0;
  int fd = -1;
  int status =
      spool_status_of_walk(open_directory_walk(path, true, 0700, as_root, &fd));
  if (status != 0) {
    return status;
  }
  *out = new spool_folder{fd, as_root};
  return 0;
}

int open_spool_subfolder(spool_folder* folder, const char* name,
                         spool_folder** out) {
  // The umask can strip owner bits from a new folder: 0300 would leave 0400, which cannot be
  // searched. An existing folder makes mkdirat fail and keeps its mode; any other mkdirat failure
  // shows up at the openat below.
  if (mkdirat(folder->fd, name, 0700) == 0 &&
      fchmodat(folder->fd, name, 0700, 0) != 0) {
    return spool_cannot_open;
  }
  int fd =
      openat(folder->fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    struct stat link;
    // A refused link can report ENOTDIR just as a plain file does, so the entry itself is examined
    // to tell them apart.
    bool is_link = fstatat(folder->fd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(link.st_mode);
    return is_link ? spool_unsafe : spool_cannot_open;
  }
  struct stat info;
  // A failed fstat counts as unsafe, and the short circuit keeps the unfilled info from being
  // read.
  bool others_write = fstat(fd, &info) != 0 ||
                      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                      info.st_uid != geteuid();
  if (folder->as_root && others_write) {
    close(fd);
    return spool_unsafe;
  }
  *out = new spool_folder{fd, folder->as_root};
  return 0;
}

void close_spool_folder(spool_folder* folder) {
  if (folder != nullptr) {
    close(folder->fd);
    delete folder;
  }
}

int create_spool_file(spool_folder* folder, const char* name,
                      spool_file** out) {
  int fd = openat(folder->fd, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return spool_cannot_open;
  }
  // Whatever the umask: the text and the envelope are the sender's alone.
  fchmod(fd, 0600);
  *out = new spool_file{fd};
  return 0;
}

int write_spool_file(spool_file* file, const char* data, size_t length) {
  return write_all(file->fd, data, length) == 0 ? 0 : spool_io_failed;
}

int sync_spool_file(spool_file* file) {
  return fsync(file->fd) == 0 ? 0 : spool_io_failed;
}

int close_spool_file(spool_file* file) {
  if (file == nullptr) {
    return 0;
  }
  // The handle is freed even when close reports a failure, so the caller must not close it again.
  int status = close(file->fd) == 0 ? 0 : spool_io_failed;
  delete file;
  return status;
}

// Inode numbers are unique only within one device, so both numbers must match.
static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int claim_spool_file(spool_folder* folder, const char* name, spool_file** out) {
  int fd =
      openat(folder->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? spool_gone : spool_cannot_open;
  }
  struct stat held;
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    close(fd);
    return spool_cannot_open;
  }
  // The lock belongs to this open file, not to the process: a second claim from the same process
  // gets spool_busy too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may change errno.
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? spool_busy : spool_cannot_open;
  }
  // The holder before may have removed or moved the file between the open
  // and the lock: only a file still under its name is taken.
  struct stat named;
  // An inode number cannot be reused while fd is open, so a new file under the old name never
  // passes for the one held.
  if (fstatat(folder->fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(held, named)) {
    close(fd);
    return spool_gone;
  }
  *out = new spool_file{fd};
  return 0;
}

int read_spool_file(spool_file* file, char* buffer, size_t size,
                    size_t* out_count) {
  for (;;) {
    // One read may bring fewer bytes than asked for; only a count of 0 means the end.
    ssize_t got = read(file->fd, buffer, size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return spool_io_failed;
    }
    *out_count = static_cast<size_t>(got);
    return 0;
  }
}

int spool_file_size(spool_file* file, uint64_t* out_size) {
  struct stat info;
  if (fstat(file->fd, &info) != 0) {
    return spool_io_failed;
  }
  *out_size = static_cast<uint64_t>(info.st_size);
  return 0;
}

int rename_spool_file(spool_folder* folder, const char* from,
                      spool_folder* to_folder, const char* to) {
  // Both folders must lie on the same file system, since renameat does not copy across two.
  return renameat(folder->fd, from, to_folder->fd, to) == 0 ? 0
                                                            : spool_io_failed;
}

void sync_spool_folder(spool_folder* folder) { fsync(folder->fd); }

int remove_spool_file(spool_folder* folder, const char* name) {
  return unlinkat(folder->fd, name, 0) == 0 ? 0 : spool_io_failed;
}

int list_spool_folder(spool_folder* folder, std::vector<std::string>* out) {
  out->clear();
  // fdopendir takes the descriptor it is given: it gets one of its own.
  int fd = openat(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Opening "." gives this listing a read position of its own, which a duplicated descriptor would
  // share. Once fdopendir succeeds, closedir closes fd; if it fails, fd is still ours to close.
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    return spool_cannot_open;
  }
  while (const dirent* entry = readdir(dir)) {
    struct stat info;
    // Drops "." and "..", links, and names that vanished since readdir returned them.
    if (fstatat(folder->fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      out->push_back(entry->d_name);
    }
  }
  closedir(dir);
  return 0;
}

uint64_t spool_clock_microseconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Widened before multiplying so a 32-bit time_t cannot overflow; 2 s and 1999 ns give 2000001,
  // the fraction being cut off.
  return static_cast<uint64_t>(now.tv_sec) * 1000000u +
         static_cast<uint64_t>(now.tv_nsec) / 1000u;
}
