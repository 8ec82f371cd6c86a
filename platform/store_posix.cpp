#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/descriptor_posix.h"
#include "platform/directory_walk_posix.h"
#include "platform/store.h"

// A key is a directory: the root stands for HKEY_LOCAL_MACHINE and every
// part of the key path is one directory below it. A value is a file named
// like the value, holding the text and its NUL. Every value is reached
// through the descriptor of its key's directory, so nothing on the path can
// be swapped once the key is open.
struct store_key {
  int fd;
};

static std::string key_directory(const char* path) {
  const char* root = getenv("VINTREL_REGISTRY");
  std::string directory =
      (root != nullptr && root[0] != '\0') ? root : "/etc/vintrel";
  directory += '/';
  for (const char* p = path; *p != '\0'; ++p) {
    directory += (*p == '\\') ? '/' : *p;
  }
  return directory;
}

// Makes each missing part of the key path with mode 0755 whatever the
// umask and, when running as root, refuses a part that another user could
// change or a symbolic link in its place.
static int walk_directories(const std::string& directory, bool create,
                            int* out_fd) {
  bool as_root = create && geteuid() == 0;
  int status = open_directory_walk(directory, create, 0755, as_root, out_fd);
  if (status == directory_unsafe) {
    return store_unsafe_path;
  }
  return status != 0 ? store_not_created : 0;
}

int store_create_key(const char* path, store_key** out) {
  int fd = -1;
  int status = walk_directories(key_directory(path), true, &fd);
  if (status != 0) {
    return status;
  }
  if (faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
    close(fd);
    return store_not_created;
  }
  *out = new store_key{fd};
  return 0;
}

int store_open_key(const char* path, store_key** out) {
  std::string directory = key_directory(path);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  if (faccessat(fd, ".", R_OK | X_OK, 0) != 0) {
    close(fd);
    return 1;
  }
  *out = new store_key{fd};
  return 0;
}

// Creates a new file for the value `name` in the key, named after it with
// a random ending, mode 0644 whatever the umask. Returns its descriptor, or
// -1.
static int create_temporary(store_key* key, const char* name,
                            std::string* out_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != sizeof random) {
      return -1;
    }
    char ending[16];
    snprintf(ending, sizeof ending, ".%02x%02x%02x%02x%02x%02x", random[0],
             random[1], random[2], random[3], random[4], random[5]);
    *out_name = std::string(name) + ending;
    int fd = openat(key->fd, out_name->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fchmod(fd, 0644);
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

// The new value goes to a fresh file that is then renamed over the old one,
// so a crash or a full disk leaves the old value or the new one, never a
// torn one.
int store_set_text(store_key* key, const char* name, const char* text) {
  std::string temp_name;
  int fd = create_temporary(key, name, &temp_name);
  if (fd < 0) {
    return 1;
  }
  int status = write_all(fd, text, strlen(text) + 1);
  if (status == 0 && fsync(fd) != 0) {
    status = 1;
  }
  if (close(fd) != 0) {
    status = 1;
  }
  if (status == 0 && renameat(key->fd, temp_name.c_str(), key->fd, name) != 0) {
    status = 1;
  }
  if (status != 0) {
    unlinkat(key->fd, temp_name.c_str(), 0);
  }
  return status;
}

int store_query_text(store_key* key, const char* name, char* out,
                     uint32_t size) {
  out[0] = '\0';
  int fd = openat(key->fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  size_t filled = 0;
  int status = 0;
  while (filled < size) {
    ssize_t got = read(fd, out + filled, size - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      status = 1;
      break;
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  close(fd);
  if (status == 0 && memchr(out, '\0', filled) == nullptr) {
    // A file written by hand may lack the NUL; it reads whole if it fits.
    if (filled < size) {
      out[filled] = '\0';
    } else {
      status = 1;
    }
  }
  if (status != 0) {
    out[0] = '\0';
  }
  return status;
}

int store_delete_value(store_key* key, const char* name) {
  if (unlinkat(key->fd, name, 0) == 0 || errno == ENOENT) {
    return 0;
  }
  return 1;
}

void store_close_key(store_key* key) {
  if (key != nullptr) {
    close(key->fd);
    delete key;
  }
}
