/*
 * Writes and reads the record at the head of a spool file: a format line, lines of a name and a
 * value, and an empty line, behind which the message text begins. Values are escaped on the way
 * out and restored on the way in. Each name that format_spool_record writes must also be known to
 * take_line, or the parser refuses the whole record. Parsing can be repeated on a growing buffer
 * until the record is whole.
 */
#include "spool/record.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// The first line names the format, so that a file of another kind, or of a
// later form of this one, is never sent as a message.
const char format_line[] = "vintrel-spool 1";

// hex_value searches this same string, so an escape in small letters is refused: "%0A" is valid
// and "%0a" is not.
const char hex_digits[] = "0123456789ABCDEF";

// Escaping control bytes and the percent sign keeps a value on one line and makes it reversible:
// "50%" and a line feed become "50%25%0A". Bytes from 0x80 up pass unchanged, so UTF-8 text stays
// as it is.
void add_line(const char* name, const std::string& value, std::string* out) {
  *out += name;
  *out += ' ';
  for (char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte
    // without this cast.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      *out += '%';
      *out += hex_digits[byte >> 4];
      *out += hex_digits[byte & 0x0F];
    } else {
      *out += c;
    }
  }
  *out += '\n';
}

void add_flag(const char* name, bool value, std::string* out) {
  add_line(name, value ? "1" : "0", out);
}

int hex_value(char c) {
  const char* at = strchr(hex_digits, c);
  // strchr also finds the NUL that ends the digits, so without the first test a NUL byte would
  // count as 16.
  return c != '\0' && at != nullptr ? static_cast<int>(at - hex_digits) : -1;
}

// Undoes add_line's escapes. Returns false for a broken one.
bool unescape(const char* text, size_t length, std::string* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must lie within the text: "%4" is refused, as i + 2 equals its length of 2,
    // while "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= length) {
      return false;
    }
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return false;
    }
    *out += static_cast<char>(high * 16 + low);
    // Passes over the two digits; the loop's own step passes over the percent sign.
    i += 2;
  }
  return true;
}

bool take_flag(const std::string& value, bool* out) {
  if (value != "0" && value != "1") {
    return false;
  }
  *out = value == "1";
  return true;
}

bool take_number(const std::string& value, uint64_t* out) {
  // strtoull alone would accept leading spaces, a sign or trailing text. A number too large for it
  // becomes the largest value it can return.
  if (value.empty() || value.find_first_not_of("0123456789") != value.npos) {
    return false;
  }
  *out = strtoull(value.c_str(), nullptr, 10);
  return true;
}

// Stores the value of the line `name` into its field of `*out`.
bool take_line(const std::string& name, const std::string& value,
               spool_record* out) {
  struct text_field {
    const char* name;
    std::string spool_record::*field;
  };
  // Pointers to members let one loop fill every text field. A new field needs an entry here and a
  // line in format_spool_record.
  static const text_field texts[] = {
      {"server", &spool_record::server},
      {"helo", &spool_record::helo},
      {"sender", &spool_record::sender},
      {"recipients", &spool_record::recipients},
      {"auth", &spool_record::auth_user},
      {"passfile", &spool_record::pass_file},
      {"cafile", &spool_record::ca_file},
  };
  struct flag_field {
    const char* name;
    bool spool_record::*field;
  };
  static const flag_field flags[] = {
      {"starttls", &spool_record::starttls},
      {"tls", &spool_record::implicit_tls},
      {"esmtp", &spool_record::esmtp},
      {"insecure", &spool_record::insecure},
      {"xoauth2", &spool_record::xoauth2},
      {"8bitmime", &spool_record::eight_bit},
      {"smtputf8", &spool_record::utf8_addresses},
  };
  for (const text_field& text : texts) {
    if (name == text.name) {
      out->*text.field = value;
      return true;
    }
  }
  for (const flag_field& flag : flags) {
    if (name == flag.name) {
      return take_flag(value, &(out->*flag.field));
    }
  }
  // An unknown name gives false, so a setting this code does not know stops the message instead of
  // being ignored. A repeated name replaces the earlier value.
  return name == "header-end" && take_number(value, &out->header_end);
}

}  // namespace

std::string format_spool_record(const spool_record& record) {
  std::string out = format_line;
  out += '\n';
  add_line("server", record.server, &out);
  add_line("helo", record.helo, &out);
  add_line("sender", record.sender, &out);
  add_line("recipients", record.recipients, &out);
  add_flag("starttls", record.starttls, &out);
  add_flag("tls", record.implicit_tls, &out);
  add_flag("esmtp", record.esmtp, &out);
  add_flag("insecure", record.insecure, &out);
  add_flag("xoauth2", record.xoauth2, &out);
  add_line("auth", record.auth_user, &out);
  add_line("passfile", record.pass_file, &out);
  add_line("cafile", record.ca_file, &out);
  add_line("header-end", std::to_string(record.header_end), &out);
  add_flag("8bitmime", record.eight_bit, &out);
  add_flag("smtputf8", record.utf8_addresses, &out);
  // This empty line ends the record. No value can imitate it, since each line starts with its name
  // and a space.
  out += '\n';
  return out;
}

int parse_spool_record(const char* data, size_t length, spool_record* out,
                       size_t* out_length) {
  *out = spool_record();
  size_t at = 0;
  bool first = true;
  for (;;) {
    const char* line = data + at;
    const char* end = static_cast<const char*>(memchr(line, '\n', length - at));
    // More bytes may still bring the line end, unless spool_record_limit bytes are already there.
    // That bound stops a caller from reading a whole large file in search of a record's end.
    if (end == nullptr) {
      return length >= spool_record_limit ? spool_record_invalid
                                          : spool_record_incomplete;
    }
    size_t line_length = static_cast<size_t>(end - line);
    // Steps past the line feed before the line is examined, so at the empty line this is already
    // the offset of the text.
    at += line_length + 1;
    if (first) {
      // Comparing the lengths first keeps a longer line, such as one ending in 10 instead of 1,
      // from matching by its beginning.
      if (line_length != strlen(format_line) ||
          memcmp(line, format_line, line_length) != 0) {
        return spool_record_invalid;
      }
      first = false;
      continue;
    }
    if (line_length == 0) {
      break;
    }
    const char* space =
        static_cast<const char*>(memchr(line, ' ', line_length));
    if (space == nullptr) {
      return spool_record_invalid;
    }
    std::string name(line, static_cast<size_t>(space - line));
    std::string value;
    // Only the first space divides the line: "helo a b" has 8 - 4 - 1 = 3 bytes of value, "a b". A
    // value may be empty.
    size_t value_length = line_length - name.size() - 1;
    if (!unescape(space + 1, value_length, &value) ||
        !take_line(name, value, out)) {
      return spool_record_invalid;
    }
  }
  // Other missing lines leave their fields at the defaults, but a message without a server or
  // recipients cannot be sent.
  if (out->server.empty() || out->recipients.empty()) {
    return spool_record_invalid;
  }
  *out_length = at;
  return 0;
}
