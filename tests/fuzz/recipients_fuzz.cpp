// Arbitrary -t, -c and -b texts (the input cut at its zero bytes) through the
// recipient cleaner, the joining into the envelope list, the check of its
// names and the RCPT lines of a whole envelope. The cleaner writes into a
// buffer of exactly the list's size, so a write past it is caught; the
// joined list and the names sent are compared with rules written here.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "frontend/recipients.h"
#include "frontend/settings.h"
#include "smtp/command.h"
#include "smtp/envelope.h"
#include "smtp/session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The longest name an RCPT line of 256 bytes with its NUL can carry.
constexpr size_t longest_recipient = 242;

std::string expected_clean(const std::string& s) {
  std::string out;
  size_t i = 0;
  size_t n = s.size();
  while (i < n) {
    while (i < n && s[i] == ' ') {
      ++i;
    }
    if (i < n && s[i] == '(') {
      size_t close = s.find(')', i + 1);
      i = close == std::string::npos ? n : close + 1;
    }
    if (i < n && s[i] == '\'') {
      size_t close = s.find('\'', i + 1);
      i = close == std::string::npos ? n : close + 1;
    }
    if (i >= n) {
      break;
    }
    out += s[i++];
  }
  return out;
}

// The names of the joined list: what lies between separators, never empty.
std::vector<std::string> expected_names(const std::string& list) {
  const char* separators = " ,\n\t\r";
  std::vector<std::string> names;
  size_t p = list.find_first_not_of(separators);
  while (p != std::string::npos) {
    size_t end = list.find_first_of(separators, p);
    if (end == std::string::npos) {
      end = list.size();
    }
    names.push_back(list.substr(p, end - p));
    p = list.find_first_not_of(separators, end);
  }
  return names;
}

// A name fits an RCPT line when it is short enough and closes no path
// early: no "<", ">" or control character (separators never reach it).
bool sendable(const std::string& name) {
  if (name.size() > longest_recipient) {
    return false;
  }
  for (unsigned char c : name) {
    if (c == '<' || c == '>' || c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// Cleans `list` into a heap buffer of exactly strlen(list) + 1 bytes.
std::string cleaned(const std::string& list) {
  char* out = static_cast<char*>(malloc(list.size() + 1));
  clean_recipient_list(list.c_str(), out);
  std::string result(out);
  free(out);
  return result;
}

void check_command_line(const std::string& line) {
  fuzz_check(line.size() <= 255, "command line longer than its buffer");
  fuzz_check(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0,
             "command line without its CR LF");
  fuzz_check(line.find_first_of("\r\n") == line.size() - 2,
             "a line break inside a command line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string lists[3];
  size_t start = 0;
  for (std::string& list : lists) {
    if (start > input.size()) {
      break;
    }
    size_t end = input.find('\0', start);
    if (end == std::string::npos) {
      end = input.size();
    }
    list = input.substr(start, end - start);
    start = end + 1;
  }

  // The cleaned lists joined by commas, with no empty entry between,
  // before or after them.
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    std::string one = cleaned(lists[i]);
    fuzz_check(one == expected_clean(lists[i]), "cleaned list differs");
    for (char c : "," + one) {
      if (c != ',' || (!joined.empty() && joined.back() != ',')) {
        joined += c;
      }
    }
  }
  if (!joined.empty() && joined.back() == ',') {
    joined.pop_back();
  }

  fuzz_server server;
  set_quiet(true);
  run_settings settings;
  settings.to_list = lists[0].c_str();
  settings.cc_list = lists[1].c_str();
  settings.bcc_list = lists[2].c_str();
  char* recipients = nullptr;
  fuzz_check(build_envelope_recipients(settings, &recipients) == 0,
             "envelope list not built");
  std::string envelope = recipients;
  fuzz_check(envelope == joined, "joined envelope list differs");

  std::vector<std::string> names = expected_names(envelope);
  bool fits = true;
  for (const std::string& name : names) {
    fits = fits && sendable(name);
  }
  int checked = check_envelope_values("me@x", recipients, nullptr);
  fuzz_check(checked == (fits ? 0 : 7), "envelope check gave a wrong status");

  server.answer_commands = true;
  server.replies = "220 ready\r\n";
  smtp_session session = fuzz_session(&server);
  int result = send_smtp_envelope(&session, "me@x", recipients, "helo.test");
  fuzz_check(envelope == recipients, "the envelope list was changed");
  free(recipients);
  for (const std::string& line : server.lines) {
    check_command_line(line);
  }
  size_t rcpt = 2;  // after HELO and MAIL
  for (const std::string& name : names) {
    if (!sendable(name)) {
      break;
    }
    fuzz_check(rcpt < server.lines.size() &&
                   server.lines[rcpt] == "RCPT To: <" + name + ">\r\n",
               "RCPT line differs from the split names");
    ++rcpt;
  }
  fuzz_check(rcpt < server.lines.size(), "session ended before DATA or QUIT");
  if (fits) {
    fuzz_check(
        result == 0 && server.lines[rcpt] == "DATA\r\n" && server.closes == 0,
        "a valid envelope did not reach DATA");
  } else {
    fuzz_check(
        result == -1 && server.lines[rcpt] == "QUIT\r\n" && server.closes == 1,
        "an unsendable name was not refused with QUIT and one close");
  }
  fuzz_check(rcpt + 1 == server.lines.size(), "lines after DATA or QUIT");
  return 0;
}
