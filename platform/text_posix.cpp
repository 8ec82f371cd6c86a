#include "platform/text.h"

#include <string.h>
#include <strings.h>

bool text_equal_nocase(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

bool text_equal(const char* a, const char* b) { return strcmp(a, b) == 0; }

// UTF-8 and single-byte texts never hold a separator byte inside a
// character, so a byte-wise walk is right here.
const char* next_char(const char* p) { return *p == '\0' ? p : p + 1; }

// The backslash and ":" are kept so that a Windows path handed over as
// typed still gives its file name.
bool is_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }
