#include "platform/secret_file.h"

// platform/tls.h brings winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include "platform/secret_line.h"
#include "platform/tls.h"
#include "platform/wide_name_win32.h"

static int read_handle(void* file, char* buffer, size_t size,
                       size_t* out_count) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(size > 65536 ? 65536 : size);
  if (!ReadFile(static_cast<HANDLE>(file), buffer, want, &got, nullptr)) {
    return 1;
  }
  *out_count = got;
  return 0;
}

// Windows keeps access in the file's ACL, which the program does not judge:
// any disk file the user can read will do.
static secret_file_result read_open_file(HANDLE file, char* out, size_t size,
                                         size_t* out_length) {
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return secret_file_not_regular;
  }
  return read_secret_line(read_handle, file, out, size, out_length);
}

secret_file_result read_secret_file(const char* name, char* out, size_t size,
                                    size_t* out_length) {
  *out_length = 0;
  if (size == 0) {
    return secret_file_too_long;
  }
  HANDLE file =
      CreateFileW(wide_file_name(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
