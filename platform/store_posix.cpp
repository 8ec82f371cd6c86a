#include "platform/store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/descriptor_posix.h"

// A key is a directory: the root stands for HKEY_LOCAL_MACHINE and every
// part of the key path is one directory below it. A value is a file named
// like the value, holding the text and its NUL.
struct store_key {
  std::string directory;
};

static std::string key_directory(const char* path) {
  const char* root = getenv("VINTREL_REGISTRY");
  std::string directory = (root != nullptr && root[0] != '\0') ? root
                                                               : "/etc/vintrel";
  directory += '/';
  for (const char* p = path; *p != '\0'; ++p) {
    directory += (*p == '\\') ? '/' : *p;
  }
  return directory;
}

// Creates `directory` and every missing directory above it.
static int make_directories(const std::string& directory) {
  for (size_t slash = directory.find('/', 1); ;
       slash = directory.find('/', slash + 1)) {
    std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return errno;
    }
    if (slash == std::string::npos) {
      return 0;
    }
  }
}

int store_create_key(const char* path, store_key** out) {
  std::string directory = key_directory(path);
  if (make_directories(directory) != 0) {
    return 1;
  }
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(directory.c_str(), W_OK | X_OK) != 0) {
    return 1;
  }
  *out = new store_key{directory};
  return 0;
}

int store_open_key(const char* path, store_key** out) {
  std::string directory = key_directory(path);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(directory.c_str(), R_OK | X_OK) != 0) {
    return 1;
  }
  *out = new store_key{directory};
  return 0;
}

// The new value goes to a fresh file that is then renamed over the old one,
// so a crash or a full disk leaves the old value or the new one, never a
// torn one.
int store_set_text(store_key* key, const char* name, const char* text) {
  std::string final_name = key->directory + '/' + name;
  std::string temp_name = final_name + ".XXXXXX";
  int fd = mkstemp(&temp_name[0]);
  if (fd < 0) {
    return 1;
  }
  int status = write_all(fd, text, strlen(text) + 1);
  if (status == 0 && (fchmod(fd, 0644) != 0 || fsync(fd) != 0)) {
    status = 1;
  }
  if (close(fd) != 0) {
    status = 1;
  }
  if (status == 0 && rename(temp_name.c_str(), final_name.c_str()) != 0) {
    status = 1;
  }
  if (status != 0) {
    unlink(temp_name.c_str());
  }
  return status;
}

int store_query_text(store_key* key, const char* name, char* out,
                     uint32_t size) {
  out[0] = '\0';
  std::string file_name = key->directory + '/' + name;
  int fd = open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

void store_close_key(store_key* key) { delete key; }
