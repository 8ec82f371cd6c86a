#include "frontend/domain_names.h"

#include <string.h>

#include "platform/idn.h"

// What ends a domain after "@": a list's separators (the envelope also
// splits at tabs and line ends), an angle bracket, a comment or a quote.
static bool ends_domain(char c) {
  return c == '\0' || strchr(" ,;<>()\"\t\r\n", c) != nullptr;
}

static bool holds_eight_bit(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) {
      return true;
    }
  }
  return false;
}

// A host name as mail takes it (RFC 5321, section 4.1.2; RFC 1035, section
// 2.3.4): labels of 1 to 63 letters, digits and inner hyphens, at most 253
// characters in all; with `letters_above_127`, bytes above 127 count as
// letters (a name before its conversion, RFC 5891, section 4.2.3.1). The
// systems' conversions differ in what they let through (an empty label, a
// hyphen first); this check is the same everywhere.
static bool is_host_name(const std::string& name, bool letters_above_127) {
  if (name.empty() || (!letters_above_127 && name.size() > 253)) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) {
      end = name.size();
    }
    size_t length = end - start;
    bool long_label = !letters_above_127 && length > 63;
    if (length == 0 || long_label || name[start] == '-' ||
        name[end - 1] == '-') {
      return false;
    }
    for (size_t i = start; i < end; ++i) {
      char c = name[i];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (letters_above_127 && static_cast<unsigned char>(c) > 127);
      if (!letter && !(c >= '0' && c <= '9') && c != '-') {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

// Appends the domain that starts at `text` to `*out`, in its ASCII form
// when it needs one; `*out_length` is its length in `text`.
static int add_domain(const char* text, std::string* out, size_t* out_length) {
  size_t length = 0;
  while (!ends_domain(text[length])) {
    ++length;
  }
  *out_length = length;
  std::string domain(text, length);
  if (!holds_eight_bit(domain)) {
    *out += domain;
    return 0;
  }
  std::string ascii;
  if (!is_host_name(domain, true) || domain_to_ascii(domain, &ascii) != 0 ||
      !is_host_name(ascii, false)) {
    return 1;
  }
  *out += ascii;
  return 0;
}

// A quoted string or comment (RFC 5322, section 3.2) is copied as it is:
// an "@" there belongs to no address. Comments nest; a backslash escapes
// the next character in both.
int with_ascii_domains(const char* text, std::string* out) {
  out->clear();
  bool quoted = false;
  int depth = 0;
  for (const char* p = text; *p != '\0';) {
    char c = *p;
    if ((quoted || depth > 0) && c == '\\' && p[1] != '\0') {
      out->append(p, 2);
      p += 2;
      continue;
    }
    if (quoted) {
      quoted = c != '"';
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0 && c == '"') {
      quoted = true;
    } else if (depth == 0 && c == '@') {
      *out += '@';
      size_t length = 0;
      if (add_domain(p + 1, out, &length) != 0) {
        return 1;
      }
      p += 1 + length;
      continue;
    }
    *out += c;
    ++p;
  }
  return 0;
}
