#include "frontend/header.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/refusal.h"
#include "encoders/base_name.h"
#include "frontend/file_name_parameter.h"
#include "frontend/header_fold.h"
#include "platform/text.h"
#include "platform/zone.h"

namespace {

const char* const weekday_names[] = {"Sun", "Mon", "Tue", "Wed",
                                     "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The block being composed, and which line did not fit if one did not.
struct header_writer {
  char* block;
  size_t used;
  const char* failed;  // a header line's name, or "header block"
  int failed_limit;
};

// Formats one line in a buffer of header_line_size bytes and appends it.
// A line or block that would not fit is not written at all.
int add_line(header_writer* w, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int add_line(header_writer* w, const char* name, const char* format, ...) {
  char line[header_line_size];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
    w->failed = name;
    w->failed_limit = static_cast<int>(header_line_size - 1);
    return exit_refused_value;
  }
  if (w->used + static_cast<size_t>(length) >= header_block_size) {
    w->failed = "header block";
    w->failed_limit = static_cast<int>(header_block_size - 1);
    return exit_refused_value;
  }
  memcpy(w->block + w->used, line, static_cast<size_t>(length) + 1);
  w->used += static_cast<size_t>(length);
  return 0;
}

// Appends a field already folded into lines; `longest` is its longest
// line with CR LF. Refused like add_line when a line or the block would not
// fit.
int add_folded(header_writer* w, const char* name, const std::string& field,
               size_t longest) {
  if (longest >= header_line_size) {
    w->failed = name;
    w->failed_limit = static_cast<int>(header_line_size - 1);
    return exit_refused_value;
  }
  if (w->used + field.size() >= header_block_size) {
    w->failed = "header block";
    w->failed_limit = static_cast<int>(header_block_size - 1);
    return exit_refused_value;
  }
  memcpy(w->block + w->used, field.c_str(), field.size() + 1);
  w->used += field.size();
  return 0;
}

// A To or Cc list goes as typed on one line while that line fits; a longer
// one is folded between its addresses rather than refused.
int add_address_line(header_writer* w, const char* name, const char* head,
                     const char* list) {
  size_t one_line = strlen(head) + 1 + strlen(list) + 2;
  if (one_line < header_line_size) {
    return add_line(w, name, "%s %s\r\n", head, list);
  }
  std::string field;
  size_t longest =
      fold_field(head, address_list_pieces(list), fold_width, &field);
  return add_folded(w, name, field, longest);
}

// A Content-Type or Content-Disposition line that names the file: as one
// line when the name is ASCII, folded when it needs its extended form.
int add_file_name_line(header_writer* w, const char* name, const char* head,
                       const char* attribute, const char* file_name) {
  std::vector<fold_piece> pieces = file_name_parameter(attribute, file_name);
  if (pieces.size() == 1) {
    return add_line(w, name, "%s%s\r\n", head, pieces[0].text.c_str());
  }
  std::string field;
  size_t longest = fold_field(head, pieces, fold_width, &field);
  return add_folded(w, name, field, longest);
}

// The clock gives fields in range; the guards only keep a bad reading
// inside the tables.
const char* weekday_name(int weekday) {
  return weekday >= 0 && weekday < 7 ? weekday_names[weekday] : "Sun";
}

const char* month_name(int month) {
  return month >= 1 && month <= 12 ? month_names[month - 1] : "Jan";
}

int add_date_line(header_writer* w, const clock_reading& now) {
  char zone[zone_text_size];
  if (now.zone_known) {
    format_zone(now.zone_minutes, zone);
  } else {
    snprintf(zone, sizeof zone, "%s", unknown_zone_text);
  }
  return add_line(w, "Date header line",
                  "Date: %s, %.2d %s %.2d %.2d:%.2d:%.2d %s\r\n",
                  weekday_name(now.weekday), now.day, month_name(now.month),
                  now.year, now.hour, now.minute, now.second, zone);
}

int add_subject_line(header_writer* w, const run_settings& o) {
  if (o.subject[0] != '\0') {
    return add_line(w, "Subject header line", "Subject: %s\r\n", o.subject);
  }
  if (o.penguin) {
    return 0;
  }
  if (text_equal(o.body_file_name, "-")) {
    return add_line(w, "Subject header line",
                    "Subject: Contents of console input\r\n");
  }
  return add_line(w, "Subject header line", "Subject: Contents of file: %s\r\n",
                  o.body_file_name);
}

// Quoted-printable and base64 bodies are MIME; a uuencoded one is not.
int add_mime_lines(header_writer* w, const run_settings& o,
                   body_encoding encoding) {
  int status = 0;
  if (encoding == body_encoding::quoted_printable) {
    status = add_line(w, "MIME-Version header line", "MIME-Version: 1.0\r\n");
    if (status == 0) {
      status = add_line(w, "Content-Type header line",
                        "Content-Type: text/plain; charset=ISO-8859-1\r\n");
    }
    if (status == 0) {
      status = add_line(w, "Content-Transfer-Encoding header line",
                        "Content-Transfer-Encoding: quoted-printable\r\n");
    }
    return status;
  }
  if (encoding != body_encoding::base64) {
    return 0;
  }
  const char* name = base_file_name(o.body_file_name);
  status = add_line(w, "MIME-Version header line", "MIME-Version: 1.0\r\n");
  if (status == 0) {
    status = add_file_name_line(w, "Content-Type header line",
                                "Content-Type: application/octet-stream;",
                                "name", name);
  }
  if (status == 0) {
    status = add_file_name_line(w, "Content-Disposition header line",
                                "Content-Disposition: inline;", "filename",
                                name);
  }
  if (status == 0) {
    status = add_line(w, "Content-Transfer-Encoding header line",
                      "Content-Transfer-Encoding: base64\r\n");
  }
  return status;
}

// The lines in their order, for a body that goes out as `encoding`; the
// first that does not fit ends the block.
int compose(const run_settings& o, body_encoding encoding,
            const clock_reading& now, header_writer* w) {
  int status = add_date_line(w, now);
  if (status == 0) {
    status = add_line(w, "From header line", "From: %s\r\n", o.from_address);
  }
  if (status == 0 && o.from_given) {
    status = add_line(w, "Sender header line", "Sender: %s\r\n", o.login_name);
  }
  if (status == 0 && o.from_given && !o.penguin) {
    status =
        add_line(w, "Reply-to header line", "Reply-to: %s\r\n", o.login_name);
  }
  if (status == 0) {
    status = add_subject_line(w, o);
  }
  if (status == 0) {
    status = add_address_line(w, "To header line", "To:", o.to_list);
  }
  if (status == 0 && o.cc_list[0] != '\0') {
    status = add_address_line(w, "Cc header line", "Cc:", o.cc_list);
  }
  if (status == 0) {
    status = add_mime_lines(w, o, encoding);
  }
  // VINTREL_VERSION is the project version, defined by the build.
  if (status == 0) {
    status = add_line(w, "X-Mailer header line",
                      "X-Mailer: <Vintrel.exe -- Caldra for CGIs version "
                      VINTREL_VERSION ">\r\n");
  }
  // Under -penguin the body's own first lines continue the header block.
  if (status == 0 && !o.penguin) {
    status = add_line(w, "header block", "\r\n");
  }
  return status;
}

bool holds_line_break(const char* text) {
  return strpbrk(text, "\r\n") != nullptr;
}

// The values that go into header lines as typed. A line break in one would
// start header lines of the caller's choosing (header injection).
int check_line_breaks(const run_settings& o) {
  const struct {
    const char* what;
    const char* value;
  } values[] = {
      {"-s", o.subject},
      {"-t", o.to_list},
      {"-c", o.cc_list},
      {"-i", o.from_given ? o.from_address : ""},
      // The login name is the stored sender unless -f named another.
      {o.login_name == o.sender ? "stored sender" : "-f", o.login_name},
      {"body file name", o.body_file_name},
  };
  for (const auto& v : values) {
    if (holds_line_break(v.value)) {
      return refuse_line_break(v.what);
    }
  }
  return 0;
}

}  // namespace

int check_header_values(const run_settings& settings) {
  int status = check_line_breaks(settings);
  if (status != 0) {
    return status;
  }
  clock_reading now;
  read_local_clock(&now);
  char block[header_block_size];
  header_writer w = {block, 0, nullptr, 0};
  block[0] = '\0';
  if (compose(settings, settings.encoding, now, &w) != 0) {
    return refuse_too_long(w.failed, w.failed_limit);
  }
  return 0;
}

int compose_header_block_at(const run_settings& settings,
                            const clock_reading& now, char* out,
                            size_t* out_length) {
  return compose_header_block_as(settings, settings.encoding, now, out,
                                 out_length);
}

int compose_header_block_as(const run_settings& settings,
                            body_encoding encoding, const clock_reading& now,
                            char* out, size_t* out_length) {
  header_writer w = {out, 0, nullptr, 0};
  out[0] = '\0';
  int status = compose(settings, encoding, now, &w);
  *out_length = w.used;
  return status;
}

int compose_header_block(const run_settings& settings, char* out,
                         size_t* out_length) {
  return compose_header_block_for(settings, settings.encoding, out,
                                  out_length);
}

int compose_header_block_for(const run_settings& settings,
                             body_encoding encoding, char* out,
                             size_t* out_length) {
  clock_reading now;
  read_local_clock(&now);
  return compose_header_block_as(settings, encoding, now, out, out_length);
}
