// Arbitrary -t, -c and -b texts through the checks of a run and, when the
// run goes ahead, through the header block and the envelope: the addresses
// a reader finds in the To and Cc lines (RFC 5322, read by rules written
// again here) must be the RCPT names, in order, ahead of those of -b.
// Input: one byte (bit 0: -charset utf-8), then the three lists cut at zero
// bytes.
//
// Where the run refuses a list only because its two readings differ, the
// readings written here (the cleaning rules and the header reader) must
// differ too, so neither side refuses or lets through a list the other
// would not.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/output.h"
#include "frontend/message/header.h"
#include "frontend/recipients.h"
#include "frontend/settings.h"
#include "platform/clock.h"
#include "smtp/command.h"
#include "smtp/envelope.h"
#include "smtp/session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const clock_reading sane_clock = {2026, 12, 16, 3, 13, 47, 33, 1, 60};

// The envelope's rules: blanks dropped, a comment up to the first ")" and a
// quoted part up to the next "'" skipped, the character after either copied
// untested; then names split at " ,\n\t\r".
std::vector<std::string> envelope_reading(const std::string& s) {
  std::string cleaned;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') {
      ++i;
    }
    if (i < s.size() && s[i] == '(') {
      size_t close = s.find(')', i + 1);
      i = close == std::string::npos ? s.size() : close + 1;
    }
    if (i < s.size() && s[i] == '\'') {
      size_t close = s.find('\'', i + 1);
      i = close == std::string::npos ? s.size() : close + 1;
    }
    if (i < s.size()) {
      cleaned += s[i++];
    }
  }
  std::vector<std::string> names;
  std::string name;
  for (char c : cleaned + ",") {
    if (strchr(" ,\n\t\r", c) != nullptr) {
      if (!name.empty()) {
        names.push_back(name);
      }
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

// A reader of an RFC 5322 address list, limited to what a recipient list
// may hold: entries of one addr-spec (or a local part alone) with white
// space and comments around its pieces.
struct list_reader {
  const std::string& s;
  size_t i = 0;

  bool at_end() const { return i >= s.size(); }
  char peek() const { return at_end() ? '\0' : s[i]; }

  // White space and comments; false on an unclosed comment.
  bool skip_cfws() {
    for (;;) {
      if (peek() == ' ' || peek() == '\t') {
        ++i;
      } else if (peek() == '(') {
        int depth = 0;
        do {
          if (at_end()) {
            return false;
          }
          char c = s[i++];
          if (c == '\\') {
            if (at_end()) {
              return false;
            }
            ++i;
          } else if (c == '(') {
            ++depth;
          } else if (c == ')') {
            --depth;
          }
        } while (depth > 0);
      } else {
        return true;
      }
    }
  }

  static bool is_atext(unsigned char c) {
    if (c >= 0x80) {
      return true;  // RFC 6532: UTF-8 (and here any 8-bit byte) in atoms
    }
    return c > 0x20 && c < 0x7F && strchr("()<>[]:;@\\,.\"", c) == nullptr;
  }

  bool atom(std::string* out) {
    size_t start = i;
    while (!at_end() && is_atext(static_cast<unsigned char>(s[i]))) {
      ++i;
    }
    out->append(s, start, i - start);
    return i > start;
  }

  // "..." with backslash pairs, copied as written.
  bool quoted(std::string* out) {
    size_t start = i++;
    while (!at_end() && s[i] != '"') {
      i += s[i] == '\\' ? 2 : 1;
    }
    if (at_end()) {
      return false;
    }
    ++i;
    out->append(s, start, i - start);
    return true;
  }

  // word *("." word), a quoted string allowed as a word when `local`.
  bool dotted(bool local, std::string* out) {
    for (;;) {
      if (!skip_cfws()) {
        return false;
      }
      bool ok = local && peek() == '"' ? quoted(out) : atom(out);
      if (!ok || !skip_cfws()) {
        return false;
      }
      if (peek() != '.') {
        return true;
      }
      *out += s[i++];
    }
  }

  // One entry up to its comma or the end: empty, or one address.
  bool entry(std::vector<std::string>* out) {
    if (!skip_cfws()) {
      return false;
    }
    if (at_end() || peek() == ',') {
      return true;
    }
    std::string address;
    if (!dotted(true, &address)) {
      return false;
    }
    if (peek() == '@') {
      address += s[i++];
      if (!skip_cfws()) {
        return false;
      }
      if (peek() == '[') {
        size_t close = s.find(']', i);
        if (close == std::string::npos) {
          return false;
        }
        std::string literal = s.substr(i, close + 1 - i);
        if (literal.find_first_of("[\\", 1) != std::string::npos) {
          return false;
        }
        address += literal;
        i = close + 1;
        if (!skip_cfws()) {
          return false;
        }
      } else if (!dotted(false, &address)) {
        return false;
      }
    }
    out->push_back(address);
    return at_end() || peek() == ',';
  }

  bool list(std::vector<std::string>* out) {
    for (;;) {
      if (!entry(out)) {
        return false;
      }
      if (at_end()) {
        return true;
      }
      ++i;  // the comma
    }
  }
};

bool header_reading(const std::string& value, std::vector<std::string>* out) {
  list_reader reader{value};
  return reader.list(out);
}

// The unfolded value of the field `name` ("To") in the header block, or
// false when the block has no such field.
bool field_value(const std::string& block, const std::string& name,
                 std::string* out) {
  size_t start = block.find("\r\n" + name + ":");
  if (start == std::string::npos) {
    return false;
  }
  start += name.size() + 3;
  out->clear();
  for (;;) {
    size_t end = block.find("\r\n", start);
    fuzz_check(end != std::string::npos, "header line without CR LF");
    out->append(block, start, end - start);
    start = end + 2;
    if (start >= block.size() ||
        (block[start] != ' ' && block[start] != '\t')) {
      return true;
    }
  }
}

std::vector<std::string> rcpt_names(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  const std::string head = "RCPT To: <";
  for (const std::string& line : lines) {
    if (line.compare(0, head.size(), head) == 0) {
      names.push_back(line.substr(head.size(), line.size() - head.size() - 3));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  bool charset = (data[0] & 1) != 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string lists[3];
  size_t start = 0;
  for (std::string& list : lists) {
    size_t end = std::min(input.find('\0', start), input.size());
    if (start <= input.size()) {
      list = input.substr(start, end - start);
    }
    start = end + 1;
  }

  fuzz_server server;
  set_quiet(true);
  run_settings settings;
  snprintf(settings.sender, sizeof settings.sender, "me@here.example");
  settings.body_file_name = "body.txt";
  settings.to_list = lists[0].c_str();
  settings.cc_list = lists[1].c_str();
  settings.bcc_list = lists[2].c_str();
  settings.charset = charset ? "utf-8" : nullptr;

  // The run's checks, in the run's order.
  char* recipients = nullptr;
  fuzz_check(build_envelope_recipients(settings, &recipients) == 0,
             "envelope list not built");
  int status = check_header_values(settings);
  if (status == 0) {
    status = check_envelope_values(settings.login_name, recipients, nullptr);
  }
  bool earlier_checks_passed = status == 0;
  if (status == 0) {
    status = check_list_readings(settings);
  }
  if (status != 0) {
    free(recipients);
    fuzz_check(status == 7, "a refused list gave another code than 7");
    if (earlier_checks_passed) {
      bool agree = true;
      for (int i = 0; i < 2; ++i) {
        std::vector<std::string> header;
        agree = agree && header_reading(lists[i], &header) &&
                header == envelope_reading(lists[i]);
      }
      fuzz_check(!agree, "a list both readings take alike was refused");
    }
    return 0;
  }

  char block[header_block_size];
  size_t length = 0;
  fuzz_check(compose_header_block(settings, body_facts(), sane_clock, block,
                                  &length) == 0,
             "an accepted run's header block was not composed");
  std::string header_block(block, length);
  std::vector<std::string> shown;
  std::string value;
  fuzz_check(field_value(header_block, "To", &value), "no To line");
  fuzz_check(header_reading(value, &shown), "the To line is no address list");
  if (field_value(header_block, "Cc", &value)) {
    fuzz_check(header_reading(value, &shown), "the Cc line is no address list");
  }
  std::vector<std::string> expected = shown;
  for (const std::string& name : envelope_reading(lists[2])) {
    expected.push_back(name);
  }

  server.answer_commands = true;
  server.replies = "220 ready\r\n";
  smtp_session session = fuzz_session(&server);
  fuzz_check(send_smtp_envelope(&session, "me@here.example", recipients,
                                "helo.test") == 0,
             "an accepted envelope did not reach DATA");
  free(recipients);
  fuzz_check(rcpt_names(server.lines) == expected,
             "the RCPT names are not the header's addresses and then -b's");
  return 0;
}
