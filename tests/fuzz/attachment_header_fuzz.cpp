// An arbitrary -attach file name (the input up to its first zero byte)
// through the run's check and the header lines of its part. The check
// refuses exactly the names with a control character other than TAB (and
// none of 200 bytes or less otherwise). An ASCII base name stands in
// name="..." and filename="...", which unescaped give it back; a name with
// bytes above 127 stands in the RFC 2231 form alone (name*= or numbered
// name*0*=, name*1*=, ...), whose sections joined and percent-decoded give
// the base name's bytes, in UTF-8 when they are valid UTF-8, else
// ISO-8859-1. Every line is printable ASCII or TAB ended by
// CR LF, and a line with an extended section keeps to 78 characters.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/output.h"
#include "frontend/message/header.h"
#include "frontend/settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_char_at(s, i);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

bool eight_bit(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 127) {
      return true;
    }
  }
  return false;
}

// The name as the quoted value shows it: '_' for each character of bytes
// above 127.
std::string ascii_form(const std::string& name) {
  bool utf8 = valid_utf8(name);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    if (static_cast<unsigned char>(name[i]) > 127) {
      out += '_';
      i += utf8 ? utf8_char_at(name, i) : 1;
    } else {
      out += name[i++];
    }
  }
  return out;
}

int hex_digit(char c) {
  const char* digits = "0123456789ABCDEF";
  const char* found = c != '\0' ? strchr(digits, c) : nullptr;
  return found != nullptr ? static_cast<int>(found - digits) : -1;
}

// RFC 2231, section 7: what an extended value holds as it stands.
bool is_attribute_char(unsigned char c) {
  return c > 32 && c < 127 && strchr("*'%()<>@,;:\\\"/[]?=", c) == nullptr;
}

std::string percent_decoded(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%') {
      int high = i + 2 < value.size() ? hex_digit(value[i + 1]) : -1;
      int low = i + 2 < value.size() ? hex_digit(value[i + 2]) : -1;
      fuzz_check(high >= 0 && low >= 0, "a broken %XX in an extended value");
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      fuzz_check(is_attribute_char(static_cast<unsigned char>(value[i])),
                 "a character an extended value must encode");
      out += value[i];
    }
  }
  return out;
}

// The lines of the part header, each checked; `*longest_extended` is the
// length of the longest line that starts with an extended section.
std::vector<std::string> header_lines(const std::string& part,
                                      size_t* longest_extended) {
  std::vector<std::string> lines;
  size_t start = 0;
  *longest_extended = 0;
  for (;;) {
    size_t end = part.find("\r\n", start);
    fuzz_check(end != std::string::npos, "a part header line without CR LF");
    std::string line = part.substr(start, end - start);
    for (char c : line) {
      fuzz_check(c == '\t' || (c >= 0x20 && c < 0x7F),
                 "a byte other than printable ASCII or TAB");
    }
    // An extended section that did not fit the line before starts its own.
    if (line.compare(0, 6, " name*") == 0 ||
        line.compare(0, 10, " filename*") == 0) {
      *longest_extended = std::max(*longest_extended, line.size());
    }
    lines.push_back(line);
    start = end + 2;
    if (line.empty()) {
      fuzz_check(start == part.size(), "text after the part header's end");
      return lines;
    }
  }
}

// The unfolded field that starts with `head`.
std::string field(const std::vector<std::string>& lines,
                  const std::string& head) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, head.size(), head) == 0) {
      std::string value = lines[i].substr(head.size());
      while (i + 1 < lines.size() && !lines[i + 1].empty() &&
             lines[i + 1][0] == ' ') {
        value += lines[++i];
      }
      return value;
    }
  }
  fuzz_fail("a part header field is missing");
}

// The parameters after the first ';' of `value`: attribute and value,
// quoted values unescaped.
std::vector<std::pair<std::string, std::string>> parameters(
    const std::string& value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = value.find(';');
  fuzz_check(i != std::string::npos, "a field without parameters");
  while (i < value.size()) {
    ++i;  // the ';'
    while (i < value.size() && value[i] == ' ') {
      ++i;
    }
    size_t equals = value.find('=', i);
    fuzz_check(equals != std::string::npos, "a parameter without '='");
    std::string attribute = value.substr(i, equals - i);
    std::string text;
    i = equals + 1;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\') {
          ++i;
          fuzz_check(i < value.size(), "an escape at a quoted value's end");
        }
        text += value[i];
      }
      fuzz_check(i < value.size(), "an unclosed quoted value");
      ++i;
    } else {
      while (i < value.size() && value[i] != ';') {
        text += value[i++];
      }
    }
    fuzz_check(i == value.size() || value[i] == ';',
               "text between a parameter and the next ';'");
    out.emplace_back(attribute, text);
  }
  return out;
}

void check_parameter(const std::vector<std::pair<std::string, std::string>>& ps,
                     const std::string& attribute, const std::string& name) {
  if (!eight_bit(name)) {
    fuzz_check(ps.size() == 1 && ps[0].first == attribute &&
                   ps[0].second == ascii_form(name),
               "an ASCII name not given as a quoted string alone");
    return;
  }
  // A name outside ASCII goes in the extended form alone: beside it, a
  // plain parameter is the one some readers show.
  std::string joined;
  if (ps.size() == 1 && ps[0].first == attribute + "*") {
    joined = ps[0].second;
  } else {
    fuzz_check(ps.size() > 1, "no extended form for a name outside ASCII");
    for (size_t k = 0; k < ps.size(); ++k) {
      fuzz_check(ps[k].first == attribute + "*" + std::to_string(k) + "*",
                 "a plain parameter, or extended sections out of order");
      joined += ps[k].second;
    }
  }
  std::string charset = valid_utf8(name) ? "UTF-8''" : "ISO-8859-1''";
  fuzz_check(joined.compare(0, charset.size(), charset) == 0,
             "the extended form names the wrong charset");
  fuzz_check(percent_decoded(joined.substr(charset.size())) == name,
             "the extended form does not give the name back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  path = path.substr(0, path.find('\0'));
  size_t separator = path.find_last_of("/\\:");
  std::string name =
      separator == std::string::npos ? path : path.substr(separator + 1);

  // The run's check first: a name with a control character is refused
  // there, as is one whose lines would not fit.
  set_quiet(true);
  run_settings settings;
  snprintf(settings.sender, sizeof settings.sender, "me@here.example");
  settings.body_file_name = "body.txt";
  settings.to_list = "to@there.example";
  settings.attachments[0] = path.c_str();
  settings.attachment_count = 1;
  bool control = false;
  for (char c : path) {
    control = control || (static_cast<unsigned char>(c) < 0x20 && c != '\t') ||
              c == 0x7F;
  }
  int status = check_header_values(settings);
  if (status != 0) {
    fuzz_check(status == 7, "a file name refused with another code than 7");
    fuzz_check(control || name.size() > 200,
               "a short file name without control characters refused");
    return 0;
  }
  fuzz_check(!control, "a file name with a control character accepted");
  std::string part;
  fuzz_check(compose_attachment_part_header(path.c_str(), nullptr, &part) == 0,
             "an accepted file name's part header not composed");
  size_t longest_extended = 0;
  std::vector<std::string> lines = header_lines(part, &longest_extended);
  fuzz_check(longest_extended <= 78, "an extended section's line past 78");
  check_parameter(parameters(field(lines, "Content-Type: ")), "name", name);
  check_parameter(parameters(field(lines, "Content-Disposition: ")), "filename",
                  name);
  fuzz_check(
      field(lines, "Content-Disposition: ").compare(0, 11, "attachment;") == 0,
      "the part is not an attachment");
  fuzz_check(field(lines, "Content-Transfer-Encoding: ") == "base64",
             "the part is not base64");
  return 0;
}
