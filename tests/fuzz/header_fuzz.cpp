// Arbitrary option values through the header block: the refusal check and
// the composer, compared with a block built here from the header rules
// (the folding of long To and Cc lists and of 8-bit file names included).
// Input: one byte of switches (-i, -penguin, -mime, -base64), then the
// subject, -t, -c, -i, login name and body file name, cut at zero bytes;
// then 16 bytes of clock and zone fields for a second composition that
// only has to stay inside its buffer.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/output.h"
#include "frontend/message/header.h"
#include "frontend/settings.h"
#include "platform/clock.h"
#include "platform/zone.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct header_values {
  bool from_given, penguin, mime, base64;
  std::string subject, to, cc, from, login, body;
};

const clock_reading sane_clock = {2026, 12, 16, 3, 13, 47, 33, 1, 60};
const char sane_date[] = "Date: Wed, 16 Dec 2026 13:47:33 +0100";

std::string base_name(const std::string& path) {
  size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A line break, or another control character but TAB, or DEL: none may
// enter a header line.
bool has_refused_byte(const std::string& s) {
  for (char c : s) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      return true;
    }
  }
  return false;
}

// A folded line should keep to this many characters, CR LF not counted.
constexpr size_t fold_limit = 78;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool blank_only(const std::string& s) {
  return s.find_first_not_of(" \t") == std::string::npos;
}

// Lines from pieces: a piece goes on a new line when it would take the
// line past 78 and is not the first; it keeps its own blank, or gets one.
std::vector<std::string> fold(std::string first_line,
                              const std::vector<std::string>& more) {
  std::vector<std::string> lines = {first_line};
  for (const std::string& piece : more) {
    if (!blank_only(piece) && lines.back().size() + piece.size() > fold_limit) {
      lines.push_back(is_blank(piece[0]) ? "" : " ");
    }
    lines.back() += piece;
  }
  return lines;
}

// An address field: one line while it fits in 511 with CR LF, else cut
// after each comma outside "...", (...) and <...> and folded.
std::vector<std::string> address_field(const std::string& head,
                                       const std::string& list) {
  std::string whole = head + " " + list;
  if (whole.size() + 2 <= 511) {
    return {whole};
  }
  std::vector<std::string> parts(1);
  int depth = 0;
  bool in_quote = false;
  bool in_angle = false;
  bool escaped = false;
  for (char c : list) {
    parts.back() += c;
    if (escaped) {
      escaped = false;
    } else if ((in_quote || depth > 0) && c == '\\') {
      escaped = true;
    } else if (in_quote) {
      in_quote = c != '"';
    } else if (depth > 0) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      in_quote = true;
    } else if (c == '(') {
      depth = 1;
    } else if (in_angle) {
      in_angle = c != '>';
    } else if (c == '<') {
      in_angle = true;
    } else if (c == ',') {
      parts.emplace_back();
    }
  }
  std::string first = head + " " + parts[0];
  parts.erase(parts.begin());
  return fold(first, parts);
}

// The lines naming the file: attribute="name" with '"' and '\' escaped;
// with 8-bit bytes, '_' per character there and the RFC 2231 form beside
// it, in numbered sections of lines up to 78 when one would not hold it.
std::vector<std::string> file_name_field(const std::string& head,
                                         const std::string& attribute,
                                         const std::string& name) {
  bool utf8 = true;
  bool eight_bit = false;
  for (size_t i = 0; i < name.size();) {
    size_t n = utf8_char_at(name, i);
    utf8 = utf8 && n != 0;
    eight_bit = eight_bit || static_cast<unsigned char>(name[i]) > 127;
    i += n != 0 ? n : 1;
  }
  std::string quoted;
  for (size_t i = 0; i < name.size();) {
    if (static_cast<unsigned char>(name[i]) > 127) {
      quoted += '_';
      i += utf8 ? utf8_char_at(name, i) : 1;
      continue;
    }
    if (name[i] == '"' || name[i] == '\\') {
      quoted += '\\';
    }
    quoted += name[i++];
  }
  std::string first = head + " " + attribute + "=\"" + quoted + "\"";
  if (!eight_bit) {
    return {first};
  }
  std::string value = utf8 ? "UTF-8''" : "ISO-8859-1''";
  for (unsigned char c : name) {
    if (c > 32 && c < 127 &&
        std::string("*'%()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) ==
            std::string::npos) {
      value += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      value += std::string("%") + digits[c / 16] + digits[c % 16];
    }
  }
  std::vector<std::string> more;
  std::string single = " " + attribute + "*=" + value;
  if (single.size() <= fold_limit) {
    more.push_back(single);
  } else {
    for (size_t at = 0, n = 0; at < value.size(); ++n) {
      std::string section = " " + attribute + "*" + std::to_string(n) + "*=";
      size_t take =
          std::min(fold_limit - section.size() - 1, value.size() - at);
      size_t percent = value.rfind('%', at + take - 1);
      if (at + take < value.size() && percent != std::string::npos &&
          percent > at && percent + 3 > at + take) {
        take = percent - at;
      }
      section += value.substr(at, take);
      at += take;
      more.push_back(section + (at < value.size() ? ";" : ""));
    }
  }
  return fold(first + ";", more);
}

// The block the rules give, or false when the run must be refused.
bool expected_block(const header_values& v, std::string* out) {
  if (has_refused_byte(v.subject) || has_refused_byte(v.to) ||
      has_refused_byte(v.cc) || (v.from_given && has_refused_byte(v.from)) ||
      has_refused_byte(v.login) || has_refused_byte(v.body)) {
    return false;
  }
  std::vector<std::string> lines = {sane_date};
  auto add = [&lines](const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
  };
  add({"From: " + (v.from_given ? v.from : v.login)});
  if (v.from_given) {
    add({"Sender: " + v.login});
  }
  if (v.from_given && !v.penguin) {
    add({"Reply-to: " + v.login});
  }
  if (!v.subject.empty()) {
    add({"Subject: " + v.subject});
  } else if (!v.penguin) {
    add({v.body == "-" ? "Subject: Contents of console input"
                       : "Subject: Contents of file: " + v.body});
  }
  add(address_field("To:", v.to));
  if (!v.cc.empty()) {
    add(address_field("Cc:", v.cc));
  }
  if (v.mime) {
    add({"MIME-Version: 1.0", "Content-Type: text/plain; charset=ISO-8859-1",
         "Content-Transfer-Encoding: quoted-printable"});
  } else if (v.base64) {
    std::string name = base_name(v.body);
    add({"MIME-Version: 1.0"});
    add(file_name_field("Content-Type: application/octet-stream;", "name",
                        name));
    add(file_name_field("Content-Disposition: inline;", "filename", name));
    add({"Content-Transfer-Encoding: base64"});
  }
  add({"X-Mailer: <Vintrel.exe -- Caldra for CGIs version 1.0.1>"});
  if (!v.penguin) {
    add({""});
  }
  out->clear();
  for (const std::string& line : lines) {
    if (line.size() + 2 > header_line_size - 1) {
      return false;
    }
    *out += line + "\r\n";
  }
  return out->size() <= header_block_size - 1;
}

int read_int(const uint8_t* p) {
  int value;
  memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  header_values v;
  v.from_given = data[0] & 1;
  v.penguin = data[0] & 2;
  v.mime = data[0] & 4;
  v.base64 = data[0] & 8;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string* fields[] = {&v.subject, &v.to,    &v.cc,
                           &v.from,    &v.login, &v.body};
  size_t start = 0;
  for (std::string* field : fields) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) {
      end = input.size();
    }
    if (start < input.size()) {
      *field = input.substr(start, end - start);
    }
    start = end + 1;
  }

  set_quiet(true);
  run_settings settings;
  settings.from_given = v.from_given;
  settings.penguin = v.penguin;
  settings.encoding = v.mime     ? body_encoding::quoted_printable
                      : v.base64 ? body_encoding::base64
                                 : body_encoding::none;
  settings.subject = v.subject.c_str();
  settings.to_list = v.to.c_str();
  settings.cc_list = v.cc.c_str();
  settings.login_name = v.login.c_str();
  settings.from_address = v.from_given ? v.from.c_str() : v.login.c_str();
  settings.body_file_name = v.body.c_str();

  std::string expected;
  bool accepted = expected_block(v, &expected);
  fuzz_check(check_header_values(settings) == (accepted ? 0 : 7),
             "refusal check disagrees with the header rules");
  char* block = static_cast<char*>(malloc(header_block_size));
  size_t length = 0;
  int status =
      compose_header_block(settings, body_facts(), sane_clock, block, &length);
  fuzz_check(length < header_block_size && block[length] == '\0',
             "header block not terminated inside its buffer");
  if (accepted) {
    fuzz_check(status == 0 && std::string(block, length) == expected,
               "header block differs from the header rules");
  } else if (status == 0) {
    fuzz_check(has_refused_byte(v.subject) || has_refused_byte(v.to) ||
                   has_refused_byte(v.cc) || has_refused_byte(v.from) ||
                   has_refused_byte(v.login) || has_refused_byte(v.body),
               "an over-long header block was composed");
  }

  // Any clock and zone: the block still stays inside its buffer.
  start = std::min(start, input.size());
  const uint8_t* rest = reinterpret_cast<const uint8_t*>(input.data()) + start;
  size_t left = input.size() - start;
  if (left >= 16) {
    clock_reading odd = sane_clock;
    odd.year = read_int(rest);
    odd.day = read_int(rest + 4);
    odd.weekday = rest[8] - 64;
    odd.month = rest[9] - 64;
    odd.zone_known = rest[10] & 1;
    zone_record record = {rest[11] & 3, read_int(rest + 12), -60, -60};
    int minutes = 0;
    if (zone_offset_from_record(record, &minutes) == 0) {
      fuzz_check(minutes > -24 * 60 && minutes < 24 * 60,
                 "zone offset of a day or more");
      odd.zone_minutes = minutes;
    } else {
      odd.zone_minutes = read_int(rest + 12);
    }
    compose_header_block(settings, body_facts(), odd, block, &length);
    fuzz_check(length < header_block_size && block[length] == '\0',
               "header block with an odd clock not terminated in its buffer");
  }
  free(block);
  return 0;
}
