#include "frontend/recipients.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/refusal.h"
#include "smtp/command.h"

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

// The lexical pieces of an address list a reader keeps (RFC 5322, section
// 3.2): atoms, quoted strings and domain literals as written, and the
// specials ".", "@" and ",". Comments and white space are dropped.
enum class token_kind { atom, quoted, literal, dot, at, comma };

struct list_token {
  token_kind kind;
  std::string text;
};

// Control characters, and the specials no address of a recipient list
// holds outside quoted strings and comments: "<" and ">" (an angle address
// is refused by the envelope check), ":" and ";" (groups), and a "]", ")"
// or backslash that opens nothing.
bool ends_reading(unsigned char c) {
  return c < 0x20 || c == 0x7F || strchr("<>:;])\\", c) != nullptr;
}

bool ends_atom(char c) {
  return c == ' ' || c == '\t' || strchr("()<>[]:;@\\,.\"", c) != nullptr ||
         ends_reading(static_cast<unsigned char>(c));
}

// Past the comment that opens at `p`, or null when it is not closed.
// Comments nest, and a backslash takes the next character as it is.
const char* past_comment(const char* p) {
  int depth = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (*++p == '\0') {
        return nullptr;
      }
    } else if (*p == '(') {
      ++depth;
    } else if (*p == ')' && --depth == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

// Past the quoted string (`close` '"', backslash escapes) or domain literal
// (`close` ']', no escapes) that opens at `p`, or null when it is not
// closed or the literal holds a backslash or "[".
const char* past_quoted(const char* p, char close) {
  for (++p; *p != '\0'; ++p) {
    if (*p == close) {
      return p + 1;
    }
    if (close == ']' && (*p == '\\' || *p == '[')) {
      return nullptr;
    }
    if (*p == '\\' && *++p == '\0') {
      return nullptr;
    }
  }
  return nullptr;
}

// The tokens of `list` into `*out`; false at a character no reader takes
// there.
bool read_tokens(const char* list, std::vector<list_token>* out) {
  const char* p = list;
  while (*p != '\0') {
    const char* end = p + 1;
    token_kind kind = token_kind::atom;
    if (*p == ' ' || *p == '\t') {
      ++p;
      continue;
    }
    if (*p == '(') {
      p = past_comment(p);
      if (p == nullptr) {
        return false;
      }
      continue;
    }
    if (*p == '"' || *p == '[') {
      kind = *p == '"' ? token_kind::quoted : token_kind::literal;
      end = past_quoted(p, *p == '"' ? '"' : ']');
      if (end == nullptr) {
        return false;
      }
    } else if (ends_reading(static_cast<unsigned char>(*p))) {
      return false;
    } else if (*p == '.' || *p == '@' || *p == ',') {
      kind = *p == '.'   ? token_kind::dot
             : *p == '@' ? token_kind::at
                         : token_kind::comma;
    } else {
      while (!ends_atom(*end)) {
        ++end;
      }
    }
    out->push_back({kind, std::string(p, static_cast<size_t>(end - p))});
    p = end;
  }
  return true;
}

// Appends to `*out` the words (atoms, and quoted strings where
// `quoted_allowed`) joined by dots from `t[*at]` on, before `end`, and
// moves `*at` past them. False when there is no word, or a dot has none
// after it.
bool take_dotted_words(const std::vector<list_token>& t, size_t end,
                       bool quoted_allowed, size_t* at, std::string* out) {
  for (;;) {
    if (*at == end) {
      return false;
    }
    token_kind kind = t[*at].kind;
    if (kind != token_kind::atom &&
        !(quoted_allowed && kind == token_kind::quoted)) {
      return false;
    }
    *out += t[(*at)++].text;
    if (*at == end || t[*at].kind != token_kind::dot) {
      return true;
    }
    *out += '.';
    ++*at;
  }
}

// The one address of the entry `t[begin..end)` into `*out`: a local part,
// then optionally "@" and a domain (RFC 5322, section 3.4.1, with the
// white space and comments the obsolete syntax allows between its pieces).
bool read_entry(const std::vector<list_token>& t, size_t begin, size_t end,
                std::string* out) {
  size_t at = begin;
  if (!take_dotted_words(t, end, true, &at, out)) {
    return false;
  }
  if (at == end) {
    return true;
  }
  if (t[at].kind != token_kind::at) {
    return false;
  }
  *out += t[at++].text;
  if (at < end && t[at].kind == token_kind::literal) {
    *out += t[at++].text;
  } else if (!take_dotted_words(t, end, false, &at, out)) {
    return false;
  }
  return at == end;
}

// The names the envelope takes from `list`: its cleaned form split as the
// SMTP client splits it.
std::vector<std::string> envelope_names(const char* list) {
  std::vector<char> cleaned(strlen(list) + 1);
  clean_recipient_list(list, cleaned.data());
  std::vector<std::string> names;
  const char* place = cleaned.data();
  const char* name = nullptr;
  size_t length = 0;
  while (next_recipient(&place, &name, &length)) {
    names.emplace_back(name, length);
  }
  return names;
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

bool read_header_addresses(const char* list, std::vector<std::string>* out) {
  std::vector<list_token> tokens;
  if (!read_tokens(list, &tokens)) {
    return false;
  }
  out->clear();
  size_t begin = 0;
  while (begin <= tokens.size()) {
    size_t end = begin;
    while (end < tokens.size() && tokens[end].kind != token_kind::comma) {
      ++end;
    }
    // An empty entry names no one, in a header as in the envelope.
    if (end > begin) {
      std::string address;
      if (!read_entry(tokens, begin, end, &address)) {
        return false;
      }
      out->push_back(address);
    }
    begin = end + 1;
  }
  return true;
}

int check_list_readings(const run_settings& settings) {
  const struct {
    const char* what;
    const char* list;
  } lists[] = {{"-t", settings.to_list}, {"-c", settings.cc_list}};
  for (const auto& list : lists) {
    std::vector<std::string> header;
    if (!read_header_addresses(list.list, &header) ||
        header != envelope_names(list.list)) {
      return refuse_list_readings(list.what);
    }
  }
  return 0;
}
