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

// Keeps only the commas that stand between two entries: an empty entry
// (a list that cleaned to nothing, or ",," typed) would go out as
// "RCPT To: <>", which no server takes. `length` counts the text's bytes.
void drop_empty_entries(char* text, size_t length) {
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == ',' && (kept == 0 || text[kept - 1] == ',')) {
      continue;
    }
    text[kept++] = text[i];
  }
  if (kept > 0 && text[kept - 1] == ',') {
    --kept;
  }
  text[kept] = '\0';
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
  // Cleaning never lengthens a list: room for the three lists, a comma
  // before each and the terminating zero.
  size_t size = strlen(o.to_list) + strlen(o.cc_list) + strlen(o.bcc_list) + 4;
  char* text = static_cast<char*>(malloc(size));
  if (text == nullptr) {
    return envelope_no_memory;
  }
  size_t used = 0;
  const char* const lists[] = {o.to_list, o.cc_list, o.bcc_list};
  for (const char* list : lists) {
    text[used] = ',';
    clean_recipient_list(list, text + used + 1);
    used += 1 + strlen(text + used + 1);
  }
  drop_empty_entries(text, used);
  *out = text;
  return 0;
}
