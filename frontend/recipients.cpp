#include "frontend/recipients.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The position just after the next `close` at or after `p`, or the end of
// the text when there is none.
const char* skip_past(const char* p, char close) {
  const char* found = strchr(p, close);
  return found != nullptr ? found + 1 : p + strlen(p);
}

}  // namespace

// Each step tests for blanks only at its start and for a quote only right
// after the comment test, so what directly follows a comment or quoted part
// is copied whatever it is; users' lists rely on this behaviour.
void clean_recipient_list(const char* list, char* out) {
  const char* p = list;
  while (*p != '\0') {
    while (*p == ' ') {
      ++p;
    }
    if (*p == '(') {
      p = skip_past(p + 1, ')');
    }
    if (*p == '\'') {
      p = skip_past(p + 1, '\'');
    }
    if (*p == '\0') {
      break;
    }
    *out++ = *p++;
  }
  *out = '\0';
}

int build_envelope_recipients(const run_settings& o, char** out) {
  *out = nullptr;
  // Cleaning never lengthens a list: room for the three lists, two commas
  // and the terminating zero.
  size_t size = strlen(o.to_list) + strlen(o.cc_list) + strlen(o.bcc_list) + 4;
  char* text = static_cast<char*>(malloc(size));
  if (text == nullptr) {
    return envelope_no_memory;
  }
  // The comma test looks at the list as typed, not at its cleaned form.
  clean_recipient_list(o.to_list, text);
  const char* const more[] = {o.cc_list, o.bcc_list};
  for (const char* list : more) {
    if (list[0] != '\0') {
      char* end = text + strlen(text);
      *end++ = ',';
      clean_recipient_list(list, end);
    }
  }
  *out = text;
  return 0;
}
