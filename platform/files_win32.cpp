#include "platform/files.h"

#include <windows.h>

// The test opens the file for reading with CreateFileA and closes it again,
// which is what OpenFile with OF_EXIST does, minus two quirks of OpenFile:
// it refuses full paths of 128 characters or more, and it looks for a bare
// file name also in the program's folder, the system folders and PATH, so a
// file there would pass the test and then fail to open. A directory fails
// either way. The share mode is the one OpenFile uses by default, so a file
// that another program writes still counts as present.
bool file_exists_for_reading(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(file);
  return true;
}
