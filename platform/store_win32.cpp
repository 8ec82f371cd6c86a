#include "platform/store.h"

#include <string.h>
#include <windows.h>

// A key is an open registry key below HKEY_LOCAL_MACHINE.
struct store_key {
  HKEY handle;
};

int store_create_key(const char* path, store_key** out) {
  HKEY handle = nullptr;
  DWORD disposition = 0;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                &handle, &disposition);
  if (result != ERROR_SUCCESS) {
    return 1;
  }
  *out = new store_key{handle};
  return 0;
}

int store_open_key(const char* path, store_key** out) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &handle) !=
      ERROR_SUCCESS) {
    return 1;
  }
  *out = new store_key{handle};
  return 0;
}

int store_set_text(store_key* key, const char* name, const char* text) {
  DWORD length = static_cast<DWORD>(strlen(text) + 1);
  LONG result = RegSetValueExA(key->handle, name, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text), length);
  return result == ERROR_SUCCESS ? 0 : 1;
}

// The type is not looked at: whatever bytes the value holds are the text.
// A REG_SZ written by another program may lack its NUL; it reads whole when
// there is room left to add one, and fails when it fills the field.
int store_query_text(store_key* key, const char* name, char* out,
                     uint32_t size) {
  DWORD type = 0;
  DWORD filled = size;
  LONG result = RegQueryValueExA(key->handle, name, nullptr, &type,
                                 reinterpret_cast<BYTE*>(out), &filled);
  int status = result == ERROR_SUCCESS ? 0 : 1;
  if (status == 0 && memchr(out, '\0', filled) == nullptr) {
    if (filled < size) {
      out[filled] = '\0';
    } else {
      status = 1;
    }
  }
  if (status != 0 && size > 0) {
    out[0] = '\0';
  }
  return status;
}

int store_delete_value(store_key* key, const char* name) {
  LONG result = RegDeleteValueA(key->handle, name);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

void store_close_key(store_key* key) {
  if (key == nullptr) {
    return;
  }
  RegCloseKey(key->handle);
  delete key;
}
