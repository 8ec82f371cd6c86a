#ifndef PLATFORM_WIDE_NAME_WIN32_H
#define PLATFORM_WIDE_NAME_WIN32_H

#include <string>

// The UTF-16 name of the file `name` for the W calls: the text as typed when
// `name` is one of the program's arguments (or its form in a charset),
// otherwise `name` read in the code page of the program's texts: the ANSI
// one, as the A calls read it, or the run's charset's once the arguments
// were converted into it. An empty text when it cannot be read, which no
// file has.
std::wstring wide_file_name(const char* name);

#endif  // PLATFORM_WIDE_NAME_WIN32_H
