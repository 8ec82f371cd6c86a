#include "encoders/base_name.h"

#include "platform/text.h"

// Walked character by character so that the second byte of a double-byte
// character is never taken for a separator.
const char* base_file_name(const char* path) {
  const char* result = path;
  for (const char* p = path; *p != '\0'; p = next_char(p)) {
    if (is_path_separator(*p)) {
      result = next_char(p);
    }
  }
  return result;
}
