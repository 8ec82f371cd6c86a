#include "frontend/message/header.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/refusal.h"
#include "encoders/base_name.h"
#include "encoders/utf8.h"
#include "frontend/message/file_name_parameter.h"
#include "frontend/message/header_fold.h"
#include "frontend/message/header_words.h"
#include "platform/arguments.h"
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
    return header_does_not_fit;
  }
  if (w->used + static_cast<size_t>(length) >= header_block_size) {
    w->failed = "header block";
    w->failed_limit = static_cast<int>(header_block_size - 1);
    return header_does_not_fit;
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
    return header_does_not_fit;
  }
  if (w->used + field.size() >= header_block_size) {
    w->failed = "header block";
    w->failed_limit = static_cast<int>(header_block_size - 1);
    return header_does_not_fit;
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

// Under -charset a value with bytes above 127 goes as encoded words,
// folded to the width RFC 2047 asks of their lines.
bool wants_words(const run_settings& o, const char* value) {
  return o.charset != nullptr && holds_eight_bit(value);
}

// An address field: -i, -t, -c or -replyto.
int add_addresses(header_writer* w, const run_settings& o, const char* name,
                  const char* head, const char* list) {
  if (!wants_words(o, list)) {
    return add_address_line(w, name, head, list);
  }
  std::vector<fold_piece> pieces;
  if (encoded_address_pieces(list, o.charset, &pieces,
                             takes_utf8_addresses(o)) != 0) {
    // check_header_values refuses it first.
    w->failed = name;
    w->failed_limit = 0;
    return header_does_not_fit;
  }
  std::string field;
  size_t longest = fold_field(head, pieces, encoded_fold_width, &field);
  return add_folded(w, name, field, longest);
}

// The base name of a file as a reader shows it, and the charset of its
// bytes: the name as typed in UTF-8 where the system knows it, else its
// bytes, in the -charset charset when given (null: unknown).
struct shown_file_name {
  std::string text;
  const char* charset;
};

shown_file_name show_file_name(const char* path, const char* charset) {
  std::string utf8;
  if (file_name_in_utf8(path, &utf8) != 0) {
    return {base_file_name(path), charset};
  }
  // No byte of a UTF-8 sequence is ASCII, so a byte-wise walk finds the
  // last separator.
  size_t start = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (is_path_separator(utf8[i])) {
      start = i + 1;
    }
  }
  return {utf8.substr(start), "UTF-8"};
}

// A Content-Type or Content-Disposition line that names the file: as one
// line when the name is ASCII, folded when it needs its extended form.
int add_file_name_line(
    header_writer* w, const char* name, const char* head, const char* attribute,
    const char* file_name, const char* charset = nullptr,
    file_name_form form = file_name_form::ascii_beside_extended) {
  std::vector<fold_piece> pieces =
      file_name_parameter(attribute, file_name, charset, form);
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

int add_subject_text(header_writer* w, const run_settings& o,
                     const char* text) {
  if (!wants_words(o, text)) {
    return add_line(w, "Subject header line", "Subject: %s\r\n", text);
  }
  std::string field;
  size_t longest = fold_field("Subject:", encoded_text_pieces(text, o.charset),
                              encoded_fold_width, &field);
  return add_folded(w, "Subject header line", field, longest);
}

int add_subject_line(header_writer* w, const run_settings& o) {
  if (o.subject[0] != '\0') {
    return add_subject_text(w, o, o.subject);
  }
  if (o.penguin) {
    return 0;
  }
  if (text_equal(o.body_file_name, "-")) {
    return add_line(w, "Subject header line",
                    "Subject: Contents of console input\r\n");
  }
  std::string text = std::string("Contents of file: ") + o.body_file_name;
  return add_subject_text(w, o, text.c_str());
}

// The lines that name a text body's charset and transfer encoding, in the
// header of a message of one part or of the body's part.
int add_text_body_lines(header_writer* w, const char* charset,
                        const char* transfer_encoding) {
  // ":" is a tspecial: a parameter value holding it is quoted (RFC 2045,
  // section 5.1).
  const char* quote = strchr(charset, ':') != nullptr ? "\"" : "";
  int status = add_line(w, "Content-Type header line",
                        "Content-Type: text/plain; charset=%s%s%s\r\n", quote,
                        charset, quote);
  if (status == 0) {
    status = add_line(w, "Content-Transfer-Encoding header line",
                      "Content-Transfer-Encoding: %s\r\n", transfer_encoding);
  }
  return status;
}

// The lines of a text body: quoted-printable under -mime (ISO-8859-1 unless
// -charset names another), else under -charset the body as it is, "7bit"
// when it is all ASCII (RFC 2045, section 6.2). None for a plain body
// without -charset.
int add_text_lines(header_writer* w, const run_settings& o,
                   const body_facts& facts) {
  body_encoding encoding = body_sent_as(o, facts);
  if (encoding == body_encoding::quoted_printable) {
    return add_text_body_lines(
        w, o.charset != nullptr ? o.charset : "ISO-8859-1", "quoted-printable");
  }
  if (encoding == body_encoding::none && o.charset != nullptr) {
    return add_text_body_lines(w, o.charset, facts.eight_bit ? "8bit" : "7bit");
  }
  return 0;
}

// Quoted-printable and base64 bodies are MIME, and so is a plain one under
// -charset and a message with files beside its body; a uuencoded one is
// not.
int add_mime_lines(header_writer* w, const run_settings& o,
                   const body_facts& facts) {
  int status = 0;
  if (o.attachment_count > 0) {
    status = add_line(w, "MIME-Version header line", "MIME-Version: 1.0\r\n");
    if (status == 0) {
      status = add_line(w, "Content-Type header line",
                        "Content-Type: multipart/mixed; boundary=\"%s\"\r\n",
                        facts.boundary);
    }
    return status;
  }
  body_encoding encoding = body_sent_as(o, facts);
  bool text = encoding == body_encoding::quoted_printable ||
              (encoding == body_encoding::none && o.charset != nullptr);
  if (text) {
    status = add_line(w, "MIME-Version header line", "MIME-Version: 1.0\r\n");
    if (status == 0) {
      status = add_text_lines(w, o, facts);
    }
    return status;
  }
  if (encoding != body_encoding::base64) {
    return 0;
  }
  // A run of the old kind keeps the bytes and the '_' form it always sent;
  // under -charset the name goes as attachments' names go.
  shown_file_name shown = {base_file_name(o.body_file_name), nullptr};
  file_name_form form = file_name_form::ascii_beside_extended;
  if (o.charset != nullptr) {
    shown = show_file_name(o.body_file_name, o.charset);
    form = file_name_form::extended_alone;
  }
  status = add_line(w, "MIME-Version header line", "MIME-Version: 1.0\r\n");
  if (status == 0) {
    status =
        add_file_name_line(w, "Content-Type header line",
                           "Content-Type: application/octet-stream;", "name",
                           shown.text.c_str(), shown.charset, form);
  }
  if (status == 0) {
    status = add_file_name_line(w, "Content-Disposition header line",
                                "Content-Disposition: inline;", "filename",
                                shown.text.c_str(), shown.charset, form);
  }
  if (status == 0) {
    status = add_line(w, "Content-Transfer-Encoding header line",
                      "Content-Transfer-Encoding: base64\r\n");
  }
  return status;
}

// The lines in their order; the first that does not fit ends the block.
int compose(const run_settings& o, const body_facts& facts,
            const clock_reading& now, header_writer* w) {
  int status = add_date_line(w, now);
  if (status == 0 && o.message_id[0] != '\0') {
    status = add_line(w, "Message-ID header line", "Message-ID: %s\r\n",
                      o.message_id);
  }
  if (status == 0 && wants_words(o, o.from_address)) {
    status = add_addresses(w, o, "From header line", "From:", o.from_address);
  } else if (status == 0) {
    status = add_line(w, "From header line", "From: %s\r\n", o.from_address);
  }
  if (status == 0 && o.from_given) {
    status = add_line(w, "Sender header line", "Sender: %s\r\n", o.login_name);
  }
  // -replyto names the address replies go to, in place of the login name
  // -i puts there, and is written also under -penguin: it was asked for.
  if (status == 0 && o.reply_to != nullptr) {
    status =
        add_addresses(w, o, "Reply-to header line", "Reply-to:", o.reply_to);
  } else if (status == 0 && o.from_given && !o.penguin) {
    status =
        add_line(w, "Reply-to header line", "Reply-to: %s\r\n", o.login_name);
  }
  if (status == 0) {
    status = add_subject_line(w, o);
  }
  if (status == 0) {
    status = add_addresses(w, o, "To header line", "To:", o.to_list);
  }
  if (status == 0 && o.cc_list[0] != '\0') {
    status = add_addresses(w, o, "Cc header line", "Cc:", o.cc_list);
  }
  if (status == 0) {
    status = add_mime_lines(w, o, facts);
  }
  // VINTREL_VERSION is the project version, defined by the build.
  if (status == 0) {
    status = add_line(
        w, "X-Mailer header line",
        "X-Mailer: <Vintrel.exe -- Caldra for CGIs version " VINTREL_VERSION
        ">\r\n");
  }
  // Under -penguin the body's own first lines continue the header block.
  if (status == 0 && !o.penguin) {
    status = add_line(w, "header block", "\r\n");
  }
  return status;
}

// The media types of the common file name extensions; any other file is
// application/octet-stream (RFC 2046, section 4.5.1).
const char* media_type(const char* name) {
  static const struct {
    const char* extension;
    const char* type;
  } types[] = {
      {"txt", "text/plain"},        {"html", "text/html"},
      {"htm", "text/html"},         {"csv", "text/csv"},
      {"pdf", "application/pdf"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"zip", "application/zip"},
      {"json", "application/json"}, {"xml", "application/xml"},
  };
  const char* dot = strrchr(name, '.');
  if (dot != nullptr) {
    for (const auto& entry : types) {
      if (text_equal_nocase(dot + 1, entry.extension)) {
        return entry.type;
      }
    }
  }
  return "application/octet-stream";
}

// The lines of the part that carries `file_name`, into `*out`; `*w` tells
// which line did not fit. A name with bytes above 127 goes in its extended
// form alone: with the '_' form beside it, some readers show that one, and
// one saves the file under both joined.
int compose_attachment(const char* file_name, const char* charset,
                       std::string* out, header_writer* w) {
  char block[header_block_size];
  w->block = block;
  w->used = 0;
  block[0] = '\0';
  shown_file_name shown = show_file_name(file_name, charset);
  std::string type =
      std::string("Content-Type: ") + media_type(shown.text.c_str()) + ";";
  int status = add_file_name_line(w, "Content-Type header line", type.c_str(),
                                  "name", shown.text.c_str(), shown.charset,
                                  file_name_form::extended_alone);
  if (status == 0) {
    status = add_file_name_line(w, "Content-Disposition header line",
                                "Content-Disposition: attachment;", "filename",
                                shown.text.c_str(), shown.charset,
                                file_name_form::extended_alone);
  }
  if (status == 0) {
    status = add_line(w, "Content-Transfer-Encoding header line",
                      "Content-Transfer-Encoding: base64\r\n");
  }
  if (status == 0) {
    status = add_line(w, "part header", "\r\n");
  }
  out->assign(block, w->used);
  return status;
}

// The lines of the body's part (`index` -1) or of attachment `index`.
int compose_part(const run_settings& o, const body_facts& facts, int index,
                 std::string* out, header_writer* w) {
  if (index >= 0) {
    return compose_attachment(o.attachments[index], o.charset, out, w);
  }
  char block[header_block_size];
  w->block = block;
  w->used = 0;
  block[0] = '\0';
  int status = add_text_lines(w, o, facts);
  if (status == 0) {
    status = add_line(w, "part header", "\r\n");
  }
  out->assign(block, w->used);
  return status;
}

bool holds_line_break(const char* text) {
  return strpbrk(text, "\r\n") != nullptr;
}

// The values that go into header lines as typed, and -b, which is shown in
// the progress line. A line break in one would start header lines of the
// caller's choosing (header injection); in -b it only separates names. Any
// other control character but TAB is refused too: ESC or a form feed from
// a web form would reach the mail reader, or the page the run prints to.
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
      {"-replyto", o.reply_to != nullptr ? o.reply_to : ""},
  };
  for (const auto& v : values) {
    if (holds_line_break(v.value)) {
      return refuse_line_break(v.what);
    }
  }
  for (int i = 0; i < o.attachment_count; ++i) {
    if (holds_line_break(o.attachments[i])) {
      return refuse_line_break("-attach");
    }
  }
  for (const auto& v : values) {
    int status = check_control_characters(v.what, v.value, "\t");
    if (status != 0) {
      return status;
    }
  }
  for (int i = 0; i < o.attachment_count; ++i) {
    int status = check_control_characters("-attach", o.attachments[i], "\t");
    if (status != 0) {
      return status;
    }
  }
  return check_control_characters("-b", o.bcc_list, "\t\r\n");
}

// Under -charset utf-8 an address outside ASCII goes in UTF-8 (RFC 6531),
// which it must then be, whole and well formed.
int check_utf8_address(const char* what, const char* value) {
  if (!is_utf8(value)) {
    return refuse_not_in_charset(what, "utf-8");
  }
  return 0;
}

// Without SMTPUTF8 (RFC 6531) an address is ASCII: encoded words may stand
// for display names and comments only (RFC 2047, section 5). Checked
// under -charset, which asks for header values of 8-bit text; under
// -charset utf-8 such an address goes in UTF-8 where the server takes it.
int check_address_values(const run_settings& o) {
  if (o.charset == nullptr) {
    return 0;
  }
  bool utf8 = takes_utf8_addresses(o);
  const struct {
    const char* what;
    const char* value;
  } lists[] = {
      {"-i", o.from_given ? o.from_address : ""},
      {"-t", o.to_list},
      {"-c", o.cc_list},
      {"-b", o.bcc_list},
      {"-replyto", o.reply_to != nullptr ? o.reply_to : ""},
  };
  for (const auto& list : lists) {
    if (check_address_bytes(list.value) != 0) {
      return utf8 ? check_utf8_address(list.what, list.value)
                  : refuse_eight_bit_address(list.what);
    }
  }
  if (holds_eight_bit(o.login_name)) {
    const char* what = o.login_name == o.sender ? "stored sender" : "-f";
    return utf8 ? check_utf8_address(what, o.login_name)
                : refuse_eight_bit_address(what);
  }
  return 0;
}

// The part headers of a multipart message, composed to see that they fit.
int check_part_headers(const run_settings& o, const body_facts& facts,
                       header_writer* w) {
  if (o.attachment_count == 0) {
    return 0;
  }
  std::string part;
  int status = compose_part(o, facts, -1, &part, w);
  for (int i = 0; status == 0 && i < o.attachment_count; ++i) {
    status = compose_part(o, facts, i, &part, w);
  }
  return status;
}

// What did not fit, for the caller's refusal.
void note_refusal(const header_writer& w, header_refusal* out) {
  if (out != nullptr) {
    out->what = w.failed;
    out->limit = w.failed_limit;
  }
}

}  // namespace

bool takes_utf8_addresses(const run_settings& settings) {
  return settings.charset != nullptr &&
         (text_equal_nocase(settings.charset, "utf-8") ||
          text_equal_nocase(settings.charset, "utf8"));
}

bool addresses_need_smtputf8(const run_settings& settings) {
  if (!takes_utf8_addresses(settings)) {
    return false;
  }
  const char* lists[] = {settings.from_given ? settings.from_address : "",
                         settings.to_list, settings.cc_list, settings.bcc_list,
                         settings.reply_to != nullptr ? settings.reply_to : ""};
  for (const char* list : lists) {
    if (check_address_bytes(list) != 0) {
      return true;
    }
  }
  return holds_eight_bit(settings.login_name);
}

body_encoding body_sent_as(const run_settings& settings,
                           const body_facts& facts) {
  if (settings.encoding == body_encoding::none &&
      (facts.long_lines || (facts.eight_bit && facts.seven_bit_only))) {
    return body_encoding::quoted_printable;
  }
  return settings.encoding;
}

int check_header_values(const run_settings& settings) {
  int status = check_line_breaks(settings);
  if (status == 0) {
    status = check_address_values(settings);
  }
  if (status != 0) {
    return status;
  }
  // Measured now, before the body is taken in, with what the scan cannot
  // change the length of: the boundary has its length whatever its digits,
  // and "7bit" that of "8bit". The message composes its header once, when
  // the scan is done.
  clock_reading now;
  read_local_clock(&now);
  body_facts facts;
  memset(facts.boundary, '0', boundary_length);
  facts.boundary[boundary_length] = '\0';
  char block[header_block_size];
  header_writer w = {block, 0, nullptr, 0};
  block[0] = '\0';
  if (compose(settings, facts, now, &w) != 0 ||
      check_part_headers(settings, facts, &w) != 0) {
    return refuse_too_long(w.failed, w.failed_limit);
  }
  return 0;
}

int compose_header_block(const run_settings& settings, const body_facts& facts,
                         const clock_reading& now, char* out,
                         size_t* out_length, header_refusal* out_refusal) {
  header_writer w = {out, 0, nullptr, 0};
  out[0] = '\0';
  int status = compose(settings, facts, now, &w);
  *out_length = w.used;
  if (status != 0) {
    note_refusal(w, out_refusal);
  }
  return status;
}

int compose_body_part_header(const run_settings& settings,
                             const body_facts& facts, std::string* out,
                             header_refusal* out_refusal) {
  header_writer w = {nullptr, 0, nullptr, 0};
  int status = compose_part(settings, facts, -1, out, &w);
  if (status != 0) {
    note_refusal(w, out_refusal);
  }
  return status;
}

int compose_attachment_part_header(const char* file_name, const char* charset,
                                   std::string* out,
                                   header_refusal* out_refusal) {
  header_writer w = {nullptr, 0, nullptr, 0};
  int status = compose_attachment(file_name, charset, out, &w);
  if (status != 0) {
    note_refusal(w, out_refusal);
  }
  return status;
}
