#include "platform/secret_file.h"

#include <string.h>
#include <windows.h>

#include "platform/tls.h"

// Windows keeps access in the file's ACL, which the program does not judge:
// any disk file the user can read will do.
static secret_file_result read_open_file(HANDLE file, char* out, size_t size,
                                         size_t* out_length) {
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return secret_file_not_regular;
  }
  size_t used = 0;
  while (used + 1 < size && memchr(out, '\n', used) == nullptr) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(size - 1 - used > 65536 ? 65536
                                                            : size - 1 - used);
    if (!ReadFile(file, out + used, want, &got, nullptr)) {
      return secret_file_unreadable;
    }
    if (got == 0) {
      break;
    }
    used += got;
  }
  const char* end = static_cast<const char*>(memchr(out, '\n', used));
  if (end == nullptr && used + 1 >= size) {
    char next = '\0';
    DWORD more = 0;
    if (ReadFile(file, &next, 1, &more, nullptr) && more == 1 &&
        next != '\n') {
      return secret_file_too_long;
    }
  }
  size_t length = end != nullptr ? static_cast<size_t>(end - out) : used;
  if (length > 0 && out[length - 1] == '\r') {
    --length;
  }
  tls_wipe(out + length, size - length);
  *out_length = length;
  return secret_file_read;
}

secret_file_result read_secret_file(const char* name, char* out, size_t size,
                                    size_t* out_length) {
  *out_length = 0;
  if (size == 0) {
    return secret_file_too_long;
  }
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    tls_wipe(out, size);
    return secret_file_cannot_open;
  }
  secret_file_result result = read_open_file(file, out, size, out_length);
  CloseHandle(file);
  if (result != secret_file_read) {
    tls_wipe(out, size);
    *out_length = 0;
  }
  return result;
}
