#ifndef PLATFORM_ARGUMENTS_H
#define PLATFORM_ARGUMENTS_H

#include <string>
#include <vector>

// The program's arguments. On POSIX systems they are bytes and stay as
// given. On Windows main() receives them in the ANSI code page, which
// holds few characters; the command line is read once more as UTF-16, so
// that a value can be had in another charset and a file opened by the name
// as typed.

// Takes note of the arguments main() received, once, before any other
// call below. On Windows reads the UTF-16 command line; an argument whose
// UTF-16 text cannot be told apart with certainty keeps its ANSI bytes
// alone. Cannot fail.
void take_program_arguments(int argc, char** argv);

// Results of arguments_in_charset.
constexpr int arguments_not_in_charset = 1;

// Points `*out_argv` at the arguments as texts of `charset`. `lenient`
// (one entry per argument) marks arguments whose characters outside
// the charset become '?' instead of refusing the run. On Windows each
// argument is converted from its UTF-16 text when the charset has a code
// page there; otherwise the arguments are the ones given. Returns 0, or
// arguments_not_in_charset with `*out_failed` the index of an argument
// holding a character the charset cannot hold. The texts live as long as
// the process.
int arguments_in_charset(int argc, char** argv, const char* charset,
                         const std::vector<bool>& lenient, char*** out_argv,
                         int* out_failed);

// The file name `name`, one of the program's arguments or a name of the
// system, as UTF-8 in `*out`. Returns 0; nonzero on POSIX systems, where a
// name is bytes of no known charset, and then `*out` is untouched.
int file_name_in_utf8(const char* name, std::string* out);

#endif  // PLATFORM_ARGUMENTS_H
