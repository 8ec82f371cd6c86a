#include "platform/files.h"

#include <ctype.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "platform/wide_name_win32.h"

struct body_file {
  HANDLE handle;
};

// True when `name` begins with `prefix` (lower case, backslashes), letter
// case ignored and "/" read as "\\".
static bool starts_with_path(const char* name, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++name) {
    char c = *name == '/' ? '\\' : *name;
    if (tolower(static_cast<unsigned char>(c)) != *prefix) {
      return false;
    }
  }
  return true;
}

// A body file name comes from the caller, often from a web form. Names in
// the device namespace reach devices and objects that are no files; they
// are refused before anything is opened. ("\\?\C:\..." names an ordinary
// long path and stays allowed.)
static bool names_device_namespace(const char* name) {
  return starts_with_path(name, "\\\\.\\") ||
         starts_with_path(name, "\\\\?\\globalroot") ||
         starts_with_path(name, "\\??\\");
}

// Opens a caller-named file for reading. SECURITY_IDENTIFICATION keeps a
// named pipe or a share at the other end from acting as this program's
// user; it may only learn who asks. The name as typed is opened, also when
// the ANSI code page cannot hold it.
static HANDLE open_named_file(const char* name, DWORD share, DWORD flags) {
  if (names_device_namespace(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(
      wide_file_name(name).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
      flags | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

// The test opens the file for reading with CreateFileA and closes it again,
// which is what OpenFile with OF_EXIST does, minus two quirks of OpenFile:
// it refuses full paths of 128 characters or more, and it looks for a bare
// file name also in the program's folder, the system folders and PATH, so a
// file there would pass the test and then fail to open. A directory fails
// either way. The share mode is the one OpenFile uses by default, so a file
// that another program writes still counts as present.
bool file_exists_for_reading(const char* name) {
  HANDLE file = open_named_file(name, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(file);
  return true;
}

// Copies standard input into `to` through the C runtime's streams. In text
// mode, reading turns CR LF into LF and stops at 0x1A from a file or pipe,
// writing turns every LF into CR LF, and a lone CR passes both ways
// unchanged. Returns 0, or 1 when a read or write failed: the copy is then not
// the whole input.
static int copy_text(FILE* to) {
  char buffer[65536];
  for (;;) {
    size_t got = fread(buffer, 1, sizeof buffer, stdin);
    if (got > 0 && fwrite(buffer, 1, got, to) != got) {
      return 1;
    }
    if (got == 0) {
      return ferror(stdin) ? 1 : 0;
    }
  }
}

// Writes standard input into a second handle of `file` through the C
// runtime's streams (text mode turns LF into CR LF), leaving `file` itself
// open. Returns 0, or 1 when the copy is not whole.
static int copy_into(HANDLE file, bool binary) {
  HANDLE process = GetCurrentProcess();
  HANDLE writer = nullptr;
  if (!DuplicateHandle(process, file, process, &writer, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return 1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writer),
                           binary ? _O_BINARY : _O_TEXT);
  if (fd == -1) {
    CloseHandle(writer);
    return 1;
  }
  FILE* stream = _fdopen(fd, binary ? "wb" : "w");
  if (stream == nullptr) {
    _close(fd);
    return 1;
  }
  int status = copy_text(stream);
  if (fclose(stream) != 0) {
    status = 1;
  }
  return status;
}

int copy_console_input(console_copy mode, char (*out_name)[path_name_size],
                       body_file** out) {
  (*out_name)[0] = '\0';
  *out = nullptr;
  char directory[MAX_PATH];
  DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) {
    return 1;
  }
  // With the unique number 0 the system picks the name and creates the file
  // with CREATE_NEW, so no other process can have placed it first.
  char name[MAX_PATH];
  if (GetTempFileNameA(directory, "qmx", 0, name) == 0) {
    return 1;
  }
  lstrcpynA(*out_name, name, path_name_size);
  // Opened again at once for the whole run, shared with nobody and deleted
  // with its last handle: the visitor's text is never left behind, and the
  // body is read back from this same handle.
  HANDLE file = CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return 1;
  }
  // In binary mode neither stream changes a byte: no CR LF turned into LF
  // or back, and 0x1A is data like any other.
  bool binary = mode == console_copy::binary;
  int status = 0;
  if (binary && _setmode(_fileno(stdin), _O_BINARY) == -1) {
    status = 1;
  }
  if (status == 0) {
    status = copy_into(file, binary);
  }
  LARGE_INTEGER start = {};
  if (status == 0 && !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    status = 1;
  }
  if (status != 0) {
    CloseHandle(file);
    return status;
  }
  *out = new body_file{file};
  return 0;
}

int open_body_file(const char* name, body_file** out) {
  HANDLE handle =
      open_named_file(name, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) {
    return body_cannot_open;
  }
  *out = new body_file{handle};
  return 0;
}

int check_disk_file(body_file* file) {
  return GetFileType(file->handle) == FILE_TYPE_DISK ? 0 : body_not_disk_file;
}

// The 64-bit call: the low 32 bits alone would give a file of 4 GiB and
// more a wrong, smaller size.
int get_body_file_size(body_file* file, uint64_t* out_size) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file->handle, &size) || size.QuadPart < 0) {
    return body_no_size;
  }
  *out_size = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

int read_body_chunk(body_file* file, char* buffer, size_t size,
                    size_t* out_count) {
  size_t filled = 0;
  while (filled < size) {
    size_t want = size - filled;
    DWORD piece = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
    DWORD got = 0;
    if (!ReadFile(file->handle, buffer + filled, piece, &got, nullptr)) {
      return body_read_failed;
    }
    if (got == 0) {
      break;  // the end of the file
    }
    filled += got;
  }
  *out_count = filled;
  return 0;
}

int set_body_file_position(body_file* file, uint64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      !SetFilePointerEx(file->handle, position, nullptr, FILE_BEGIN)) {
    return body_read_failed;
  }
  return 0;
}

void close_body_file(body_file* file) {
  if (file != nullptr) {
    CloseHandle(file->handle);
    delete file;
  }
}

static bool is_full_name(const char* name) {
  bool letter =
      (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  bool drive = letter && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
  return drive || (name[0] == '\\' && name[1] == '\\');
}

int full_file_name(const char* name, std::string* out) {
  if (is_full_name(name)) {
    *out = name;
    return 0;
  }
  std::wstring wide = wide_file_name(name);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) {
    return 1;
  }
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  if (length == 0 || length >= full.size()) {
    return 1;
  }
  full.resize(length);
  // Back to the program's code page, as every other name it holds.
  int size = WideCharToMultiByte(CP_ACP, 0, full.c_str(), -1, nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) {
    return 1;
  }
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, full.c_str(), -1, &text[0], size, nullptr,
                      nullptr);
  text.resize(static_cast<size_t>(size - 1));
  *out = text;
  return 0;
}
