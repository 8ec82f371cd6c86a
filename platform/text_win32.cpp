#include "platform/text.h"

#include <windows.h>

bool text_equal_nocase(const char* a, const char* b) {
  return lstrcmpiA(a, b) == 0;
}

bool text_equal(const char* a, const char* b) { return lstrcmpA(a, b) == 0; }

// In a double-byte code page the second byte of a character may look like
// a separator; CharNextA steps over the character whole.
const char* next_char(const char* p) { return CharNextA(p); }

// A Windows path names its drive before ":" and its folders before "\";
// "/" is an ordinary character of a file name here, as it always was.
bool is_path_separator(char c) { return c == ':' || c == '\\'; }
