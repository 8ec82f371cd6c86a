#include "platform/spool_folder.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/wide_name_win32.h"

// A folder is known by its full name; Windows has no calls relative to an
// open folder.
struct spool_folder {
  std::wstring path;
};

struct spool_file {
  HANDLE handle;
};

static std::wstring in_folder(const spool_folder* folder, const char* name) {
  return folder->path + L"\\" + wide_file_name(name);
}

// Makes each missing folder of `path`, from the first part on.
static bool make_folders(const std::wstring& path) {
  for (size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos;
       at = path.find_first_of(L"\\/", at + 1)) {
    // A drive ("C:") or the start of a share name is no folder to make.
    if (at > 0 && path[at - 1] != L':' && path[at - 1] != L'\\') {
      CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
  }
  CreateDirectoryW(path.c_str(), nullptr);
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int open_spool_folder(const char* path, spool_folder** out) {
  std::wstring wide = wide_file_name(path);
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) {
    wide.pop_back();
  }
  if (wide.empty() || !make_folders(wide)) {
    return spool_cannot_open;
  }
  *out = new spool_folder{wide};
  return 0;
}

int open_spool_subfolder(spool_folder* folder, const char* name,
                         spool_folder** out) {
  std::wstring path = in_folder(folder, name);
  CreateDirectoryW(path.c_str(), nullptr);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return spool_cannot_open;
  }
  *out = new spool_folder{path};
  return 0;
}

void close_spool_folder(spool_folder* folder) { delete folder; }

int create_spool_file(spool_folder* folder, const char* name,
                      spool_file** out) {
  HANDLE handle =
      CreateFileW(in_folder(folder, name).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return spool_cannot_open;
  }
  *out = new spool_file{handle};
  return 0;
}

int write_spool_file(spool_file* file, const char* data, size_t length) {
  while (length > 0) {
    DWORD piece = length > 0x100000 ? 0x100000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file->handle, data, piece, &written, nullptr) ||
        written == 0) {
      return spool_io_failed;
    }
    data += written;
    length -= written;
  }
  return 0;
}

int sync_spool_file(spool_file* file) {
  return FlushFileBuffers(file->handle) ? 0 : spool_io_failed;
}

int close_spool_file(spool_file* file) {
  if (file == nullptr) {
    return 0;
  }
  int status = CloseHandle(file->handle) ? 0 : spool_io_failed;
  delete file;
  return status;
}

int claim_spool_file(spool_folder* folder, const char* name, spool_file** out) {
  // Opened sharing nothing but removal: a second claim cannot open the file
  // while this one holds it, and the holder can still remove or move it.
  // The name leads to the file or to nothing, never to one that was
  // removed after this open.
  HANDLE handle = CreateFileW(in_folder(folder, name).c_str(), GENERIC_READ,
                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      return spool_busy;
    }
    // A file removed while another process still holds it cannot be opened
    // (access denied) until it is gone.
    bool gone = error == ERROR_FILE_NOT_FOUND ||
                error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED;
    return gone ? spool_gone : spool_cannot_open;
  }
  *out = new spool_file{handle};
  return 0;
}

int read_spool_file(spool_file* file, char* buffer, size_t size,
                    size_t* out_count) {
  DWORD piece = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(file->handle, buffer, piece, &got, nullptr)) {
    return spool_io_failed;
  }
  *out_count = got;
  return 0;
}

int spool_file_size(spool_file* file, uint64_t* out_size) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file->handle, &size)) {
    return spool_io_failed;
  }
  *out_size = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

int rename_spool_file(spool_folder* folder, const char* from,
                      spool_folder* to_folder, const char* to) {
  BOOL moved = MoveFileExW(in_folder(folder, from).c_str(),
                           in_folder(to_folder, to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return moved ? 0 : spool_io_failed;
}

// MoveFileExW was asked to write the rename through.
void sync_spool_folder(spool_folder*) {}

int remove_spool_file(spool_folder* folder, const char* name) {
  return DeleteFileW(in_folder(folder, name).c_str()) ? 0 : spool_io_failed;
}

int list_spool_folder(spool_folder* folder, std::vector<std::string>* out) {
  out->clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder->path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : spool_cannot_open;
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    // The spool's own names are ASCII; another is never one of them.
    std::string name;
    bool ascii = true;
    for (const wchar_t* p = found.cFileName; *p != L'\0'; ++p) {
      ascii = ascii && *p < 0x80;
      name += static_cast<char>(*p & 0x7F);
    }
    if (ascii) {
      out->push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

uint64_t spool_clock_microseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks =
      (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100-nanosecond ticks since 1601; 1970 is 11644473600 seconds later.
  return ticks / 10 - 11644473600000000ull;
}
