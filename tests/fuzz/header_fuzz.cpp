// Arbitrary option values through the header block: the refusal check and
// the composer, compared with a block built here from the header rules.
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

#include "frontend/header.h"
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

bool has_line_break(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// The block the rules give, or false when the run must be refused.
bool expected_block(const header_values& v, std::string* out) {
  if (has_line_break(v.subject) || has_line_break(v.to) ||
      has_line_break(v.cc) || (v.from_given && has_line_break(v.from)) ||
      has_line_break(v.login) || has_line_break(v.body)) {
    return false;
  }
  std::string lines[16];
  int count = 0;
  lines[count++] = sane_date;
  lines[count++] = "From: " + (v.from_given ? v.from : v.login);
  if (v.from_given) {
    lines[count++] = "Sender: " + v.login;
  }
  if (v.from_given && !v.penguin) {
    lines[count++] = "Reply-to: " + v.login;
  }
  if (!v.subject.empty()) {
    lines[count++] = "Subject: " + v.subject;
  } else if (!v.penguin) {
    lines[count++] = v.body == "-" ? "Subject: Contents of console input"
                                   : "Subject: Contents of file: " + v.body;
  }
  lines[count++] = "To: " + v.to;
  if (!v.cc.empty()) {
    lines[count++] = "Cc: " + v.cc;
  }
  if (v.mime) {
    lines[count++] = "MIME-Version: 1.0";
    lines[count++] = "Content-Type: text/plain; charset=ISO-8859-1";
    lines[count++] = "Content-Transfer-Encoding: quoted-printable";
  } else if (v.base64) {
    std::string name = base_name(v.body);
    lines[count++] = "MIME-Version: 1.0";
    lines[count++] =
        "Content-Type: application/octet-stream; name=\"" + name + "\"";
    lines[count++] = "Content-Disposition: inline; filename=\"" + name + "\"";
    lines[count++] = "Content-Transfer-Encoding: base64";
  }
  lines[count++] = "X-Mailer: <Vintrel.exe -- Caldra for CGIs version 1.0.1>";
  if (!v.penguin) {
    lines[count++] = "";
  }
  out->clear();
  for (int i = 0; i < count; ++i) {
    if (lines[i].size() + 2 > header_line_size - 1) {
      return false;
    }
    *out += lines[i] + "\r\n";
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

  fuzz_server server;
  install_fuzz_server(&server);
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
  int status = compose_header_block_at(settings, sane_clock, block, &length);
  fuzz_check(length < header_block_size && block[length] == '\0',
             "header block not terminated inside its buffer");
  if (accepted) {
    fuzz_check(status == 0 && std::string(block, length) == expected,
               "header block differs from the header rules");
  } else if (status == 0) {
    fuzz_check(has_line_break(v.subject) || has_line_break(v.to) ||
                   has_line_break(v.cc) || has_line_break(v.from) ||
                   has_line_break(v.login) || has_line_break(v.body),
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
    compose_header_block_at(settings, odd, block, &length);
    fuzz_check(length < header_block_size && block[length] == '\0',
               "header block with an odd clock not terminated in its buffer");
  }
  free(block);
  return 0;
}
