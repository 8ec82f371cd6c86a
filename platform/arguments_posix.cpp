#include "platform/arguments.h"

// The arguments are bytes, in whatever charset the caller wrote them.
void take_program_arguments(int, char**) {}

int arguments_in_charset(int, char** argv, const char*,
                         const std::vector<bool>&, char*** out_argv,
                         int* out_failed) {
  *out_argv = argv;
  *out_failed = 0;
  return 0;
}

int file_name_in_utf8(const char*, std::string*) { return 1; }
