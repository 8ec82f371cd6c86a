#include "frontend/message/file_name_parameter.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "encoders/utf8.h"

namespace {

bool is_eight_bit(char c) { return static_cast<unsigned char>(c) > 127; }

// The name in a quoted string: '"' and '\' escaped (RFC 5322, section
// 3.2.4), and each character of bytes above 127 as '_', since a quoted
// string holds ASCII only.
std::string quoted_ascii(const char* name, bool utf8) {
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* end = p + strlen(name);
  while (p < end) {
    if (*p > 127) {
      out += '_';
      size_t length =
          utf8 ? utf8_char_length(p, static_cast<size_t>(end - p)) : 1;
      p += length > 0 ? length : 1;
      continue;
    }
    if (*p == '"' || *p == '\\') {
      out += '\\';
    }
    out += static_cast<char>(*p++);
  }
  return out + "\"";
}

// What an extended value may hold as it stands (RFC 2231, section 7: an
// attribute-char); every other byte goes as "%" and two hex digits.
bool is_attribute_char(unsigned char c) {
  return c > 32 && c < 127 && strchr("*'%()<>@,;:\\\"/[]?=", c) == nullptr;
}

std::string percent_encoded(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
       *p != '\0'; ++p) {
    if (is_attribute_char(*p)) {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out;
}

// The extended value in sections that each fit a folded line with their
// " attribute*N*=" and ';', never cutting a "%XX" apart (RFC 2231, section
// 4.1); one section alone goes as " attribute*=".
void add_extended_pieces(const char* attribute, const std::string& value,
                         std::vector<fold_piece>* pieces) {
  std::string whole = std::string(" ") + attribute + "*=" + value;
  if (whole.size() <= fold_width) {
    pieces->push_back({whole, true});
    return;
  }
  size_t at = 0;
  for (int section = 0; at < value.size(); ++section) {
    std::string head =
        std::string(" ") + attribute + "*" + std::to_string(section) + "*=";
    size_t room = fold_width - head.size() - 1;
    size_t end = at + room < value.size() ? at + room : value.size();
    if (end < value.size()) {
      // Back up to the start of a "%XX" the cut would split.
      for (size_t back = 1; back <= 2 && end - back > at; ++back) {
        if (value[end - back] == '%') {
          end -= back;
          break;
        }
      }
    }
    bool last = end == value.size();
    pieces->push_back(
        {head + value.substr(at, end - at) + (last ? "" : ";"), true});
    at = end;
  }
}

// The label of the extended value. A label stands unquoted before the
// first "'" (RFC 2231, section 4), so one holding any other character (a
// charset name may hold ':') is not used.
std::string charset_label(const char* charset, bool utf8) {
  if (charset != nullptr && charset[0] != '\0') {
    bool usable = true;
    for (const char* p = charset; *p != '\0'; ++p) {
      usable = usable && is_attribute_char(static_cast<unsigned char>(*p));
    }
    if (usable) {
      return charset;
    }
  }
  return utf8 ? "UTF-8" : "ISO-8859-1";
}

}  // namespace

std::vector<fold_piece> file_name_parameter(const char* attribute,
                                            const char* name,
                                            const char* charset,
                                            file_name_form form) {
  bool eight_bit = false;
  for (const char* p = name; *p != '\0'; ++p) {
    eight_bit = eight_bit || is_eight_bit(*p);
  }
  bool utf8 = eight_bit && is_utf8(name);
  std::vector<fold_piece> pieces;
  if (!eight_bit || form == file_name_form::ascii_beside_extended) {
    pieces.push_back(
        {std::string(" ") + attribute + "=" + quoted_ascii(name, utf8), true});
  }
  if (!eight_bit) {
    return pieces;
  }
  if (!pieces.empty()) {
    pieces.back().text += ";";
  }
  add_extended_pieces(
      attribute, charset_label(charset, utf8) + "''" + percent_encoded(name),
      &pieces);
  return pieces;
}
