#include "tests/unit/python_runner.h"

#include <stdio.h>
#include <windows.h>

#include <string>

// The build names the interpreter (VINTREL_PYTHON in CMake).
const char python_path[] = VINTREL_PYTHON;

namespace {

// Wine starts a Linux program from CreateProcessA, but apart from its own
// processes: there is no handle to wait on and no exit code. So a wrapper
// runs the decoder and leaves its exit code in a file, renamed into place
// when complete, and the test waits for that file.
const char wrapper[] =
    "import os,subprocess,sys;"
    "r=subprocess.call(sys.argv[1:5]);"
    "open(sys.argv[5]+'.part','w').write(str(r));"
    "os.rename(sys.argv[5]+'.part',sys.argv[5])";

constexpr int wait_limit_ms = 120000;
constexpr int poll_ms = 5;

typedef char*(CDECL* unix_name_function)(const WCHAR*);

// The Linux name of the file `name`, through Wine's own export; "" when
// there is none (not under Wine).
std::string unix_name(const std::string& name) {
  static const unix_name_function to_unix =
      reinterpret_cast<unix_name_function>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"),
                                                 "wine_get_unix_file_name")));
  WCHAR wide[MAX_PATH];
  if (to_unix == nullptr ||
      MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide, MAX_PATH) == 0) {
    return "";
  }
  char* converted = to_unix(wide);
  if (converted == nullptr) {
    return "";
  }
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

int start_wrapper(const std::string& command_line) {
  std::string buffer = command_line;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &buffer[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 1;
  }
  if (process.hProcess != nullptr) {
    CloseHandle(process.hProcess);
  }
  if (process.hThread != nullptr) {
    CloseHandle(process.hThread);
  }
  return 0;
}

// Waits for the file `done` and reads the exit code it holds.
int wait_for_exit_code(const std::string& done, int* out) {
  for (int waited = 0; waited < wait_limit_ms; waited += poll_ms) {
    FILE* file = fopen(done.c_str(), "rb");
    if (file != nullptr) {
      int read = fscanf(file, "%d", out);
      fclose(file);
      remove(done.c_str());
      return read == 1 ? 0 : 1;
    }
    Sleep(poll_ms);
  }
  return 1;
}

}  // namespace

bool python_runnable() {
  return !unix_name("C:\\").empty() &&
         GetFileAttributesA(python_path) != INVALID_FILE_ATTRIBUTES;
}

int run_python_with_files(const std::string& script, const std::string& in,
                          const std::string& out) {
  const std::string done = out + ".done";
  std::string command =
      std::string(python_path) + " -c \"" + wrapper + "\" " + python_path;
  for (const std::string* name : {&script, &in, &out, &done}) {
    std::string linux_name = unix_name(*name);
    if (linux_name.empty()) {
      return 1;
    }
    command += " \"" + linux_name + "\"";
  }
  int exit_code = 1;
  if (start_wrapper(command) != 0 ||
      wait_for_exit_code(done, &exit_code) != 0) {
    return 1;
  }
  return exit_code == 0 ? 0 : 1;
}
