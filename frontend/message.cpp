#include "frontend/message.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/exit_codes.h"
#include "base/output.h"
#include "encoders/base64.h"
#include "encoders/long_lines.h"
#include "encoders/quoted_printable.h"
#include "encoders/uuencode.h"
#include "frontend/header.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "smtp/session.h"
#include "smtp/transmit.h"
#include "socket/connection.h"
#include "socket/deadline.h"

namespace {

// The empty line that ends a header block.
const char blank_line[] = "\r\n\r\n";
constexpr size_t blank_line_length = 4;

// Looks for a text piece by piece: `tail` keeps the last bytes before the
// piece, so that a match across a boundary is found too.
struct pattern_search {
  std::string pattern;
  std::string tail;

  bool find(const char* data, size_t length) {
    size_t keep = pattern.size() - 1;
    std::string joint = tail;
    joint.append(data, length < keep ? length : keep);
    if (joint.find(pattern) != std::string::npos ||
        std::string_view(data, length).find(pattern) != std::string::npos) {
      return true;
    }
    if (length >= keep) {
      tail.assign(data + length - keep, keep);
    } else {
      tail = joint.size() > keep ? joint.substr(joint.size() - keep) : joint;
    }
    return false;
  }
};

// A file sent beside the body, in a part of its own.
struct attached_file {
  const char* name;  // as typed
  body_file* file = nullptr;
  uint64_t size = 0;  // as the file stated it when opened
  uint64_t read = 0;
  std::string part_header;
};

// The body as the run takes it in, a piece at a time: the file, the buffers
// it is read and encoded in, and where the text stands. Nothing in it grows
// with the body.
struct body_stream {
  body_stream(const run_settings& run, const char* body_name, char* header,
              size_t chunk)
      : settings(run),
        name(body_name),
        header_block(header),
        chunk_size(chunk),
        encoding(run.encoding) {}

  const run_settings& settings;
  const char* name;  // for console input, the temporary copy
  char* header_block;  // header_block_size bytes
  size_t header_length = 0;
  size_t chunk_size;
  // As the flags chose, or quoted-printable for a plain body with a line
  // too long for mail.
  body_encoding encoding;

  // A multipart message: what the scan found, the files and the text that
  // opens a part.
  body_facts facts;
  std::string body_part_header;
  std::vector<attached_file> attachments;
  size_t attachment_at = 0;
  std::string framing;
  base64_wide_stream wide;
  const char* failed_file = nullptr;  // an attached file that failed to read

  body_file* file = nullptr;
  uint64_t size = 0;  // as the file stated it when opened
  uint64_t read = 0;  // bytes read so far
  char* in = nullptr;
  char* out = nullptr;
  size_t out_size = 0;
  // The first chunk, read before any connection is made, waits in `in`.
  size_t first_count = 0;
  bool first_waiting = false;

  enum class phase {
    header,
    begin_line,
    body_open,
    body,
    part_open,
    part_body,
    closing,
    done
  } at = phase::header;
  // A zero byte met in a plain body while it is sent: the file changed
  // after it was scanned.
  bool zero_while_sent = false;
  int column = 0;
  base64_stream base64;
  uuencode_stream uuencode;
};

bool is_plain(const body_stream& body) {
  return body.encoding == body_encoding::none;
}

// The bytes the encoded form of one chunk (and the text that ends the body)
// can take.
size_t encoded_room(const body_stream& body) {
  if (body.settings.attachment_count > 0) {
    size_t wide = base64_wide_chunk_room(body.chunk_size);
    size_t text = body.encoding == body_encoding::quoted_printable
                      ? qp_chunk_room(body.chunk_size)
                      : 0;
    return wide > text ? wide : text;
  }
  switch (body.encoding) {
    case body_encoding::quoted_printable:
      return qp_chunk_room(body.chunk_size);
    case body_encoding::base64:
      return base64_chunk_room(body.chunk_size);
    case body_encoding::uuencode: {
      size_t begin = uuencode_begin_size(body.name);
      size_t room = uuencode_chunk_room(body.chunk_size);
      return begin > room ? begin : room;
    }
    case body_encoding::none:
      break;
  }
  return 0;
}

// What follows the body: the first attached file's part, or the end.
body_stream::phase after_body(const body_stream& body) {
  return body.attachments.empty() ? body_stream::phase::done
                                  : body_stream::phase::part_open;
}

// Reads the next chunk of the body, or hands out the first one if it still
// waits. `*out_count` is 0 at the end of the body. Returns nonzero on a
// read error, or when the file ends before the size it stated: a body cut
// short must not go out as if it were all of it.
int take_chunk(body_stream* body, size_t* out_count) {
  if (body->first_waiting) {
    body->first_waiting = false;
    *out_count = body->first_count;
    return 0;
  }
  uint64_t left = body->size - body->read;
  size_t want = left < body->chunk_size ? static_cast<size_t>(left)
                                        : body->chunk_size;
  size_t count = 0;
  if (want > 0 && read_body_chunk(body->file, body->in, want, &count) != 0) {
    return 1;
  }
  if (count < want) {
    return 1;
  }
  body->read += count;
  *out_count = count;
  return 0;
}

// The next piece of the body's text: plain chunks as read, up to the first
// zero byte, which ends the text; encoded ones through their encoder.
int next_body_piece(body_stream* body, const char** out_data,
                    size_t* out_length) {
  for (;;) {
    size_t count = 0;
    if (take_chunk(body, &count) != 0) {
      return 1;
    }
    char* out = body->out;
    char* end = out;
    if (is_plain(*body)) {
      // The body was scanned before connecting; a zero byte now means the
      // file changed since, and the text must not go out cut or whole.
      if (memchr(body->in, '\0', count) != nullptr) {
        body->zero_while_sent = true;
        return 1;
      }
      if (count == 0) {
        body->at = after_body(*body);
      }
      *out_data = body->in;
      *out_length = count;
      return 0;
    }
    switch (body->encoding) {
      case body_encoding::quoted_printable:
        end = qp_encode_chunk(body->in, count, &body->column, out);
        break;
      case body_encoding::base64:
        end = count > 0 ? base64_encode_chunk(&body->base64, body->in, count,
                                              out)
                        : base64_encode_finish(&body->base64, out);
        break;
      case body_encoding::uuencode:
        end = count > 0 ? uuencode_chunk(&body->uuencode, body->in, count, out)
                        : uuencode_finish(&body->uuencode, out);
        break;
      case body_encoding::none:
        break;
    }
    if (count == 0) {
      body->at = after_body(*body);
    }
    // A chunk that completes no line gives nothing; read on.
    if (end > out || count == 0) {
      *out_data = out;
      *out_length = static_cast<size_t>(end - out);
      return 0;
    }
  }
}

// The next piece of the attached file's base64 text; at its end, the
// text that opens the next part, or the closing delimiter.
int next_part_piece(body_stream* body, const char** out_data,
                    size_t* out_length) {
  attached_file& file = body->attachments[body->attachment_at];
  uint64_t left = file.size - file.read;
  size_t want = left < body->chunk_size ? static_cast<size_t>(left)
                                        : body->chunk_size;
  size_t count = 0;
  if (want > 0 &&
      (read_body_chunk(file.file, body->in, want, &count) != 0 ||
       count < want)) {
    body->failed_file = file.name;
    return 1;
  }
  file.read += count;
  char* end = count > 0
                  ? base64_wide_encode_chunk(&body->wide, body->in, count,
                                             body->out)
                  : base64_wide_encode_finish(&body->wide, body->out);
  if (count == 0) {
    ++body->attachment_at;
    body->at = body->attachment_at < body->attachments.size()
                   ? body_stream::phase::part_open
                   : body_stream::phase::closing;
  }
  *out_data = body->out;
  *out_length = static_cast<size_t>(end - body->out);
  return 0;
}

// The delimiter that opens a part, with the part's header; the CR LF before
// it belongs to the delimiter, not to the part before (RFC 2046, 5.1.1).
void open_part(body_stream* body, const char* before,
               const std::string& part_header) {
  body->framing = before;
  body->framing += "--";
  body->framing += body->facts.boundary;
  body->framing += "\r\n";
  body->framing += part_header;
}

// One step of the message text: the header block, the uuencode begin line,
// the body, and around a multipart message's parts their delimiters. May
// give an empty piece short of the end.
int next_step(body_stream* body, const char** out_data, size_t* out_length) {
  switch (body->at) {
    case body_stream::phase::header:
      body->at = body->encoding == body_encoding::uuencode
                     ? body_stream::phase::begin_line
                     : body_stream::phase::body_open;
      *out_data = body->header_block;
      *out_length = body->header_length;
      return 0;
    case body_stream::phase::begin_line:
      body->at = body_stream::phase::body;
      *out_data = body->out;
      *out_length = static_cast<size_t>(uuencode_begin(body->name, body->out) -
                                        body->out);
      return 0;
    case body_stream::phase::body_open:
      body->at = body_stream::phase::body;
      if (!body->attachments.empty()) {
        open_part(body, "", body->body_part_header);
        *out_data = body->framing.data();
        *out_length = body->framing.size();
      }
      return 0;
    case body_stream::phase::body:
      return next_body_piece(body, out_data, out_length);
    case body_stream::phase::part_open:
      body->at = body_stream::phase::part_body;
      open_part(body, "\r\n",
                body->attachments[body->attachment_at].part_header);
      *out_data = body->framing.data();
      *out_length = body->framing.size();
      return 0;
    case body_stream::phase::part_body:
      return next_part_piece(body, out_data, out_length);
    case body_stream::phase::closing:
      body->at = body_stream::phase::done;
      body->framing = std::string("\r\n--") + body->facts.boundary + "--\r\n";
      *out_data = body->framing.data();
      *out_length = body->framing.size();
      return 0;
    case body_stream::phase::done:
      break;
  }
  return 0;
}

// The message text as the SMTP client takes it, step by step; an empty
// piece ends it, so only the last step may give one.
int next_piece(void* context, const char** out_data, size_t* out_length) {
  body_stream* body = static_cast<body_stream*>(context);
  for (;;) {
    *out_length = 0;
    int status = next_step(body, out_data, out_length);
    if (status != 0 || *out_length > 0 ||
        body->at == body_stream::phase::done) {
      return status;
    }
  }
}

int report_read_error(const char* name, const char* why) {
  say("error reading %s, aborting\n", name);
  if (why != nullptr) {
    say("%s\n", why);
  }
  return exit_read_failed;
}

// The first CR LF CR LF in `data`, or null.
const char* find_blank_line(const char* data, size_t length) {
  const char* end = data + length;
  for (const char* p = data; end - p >= 4; ++p) {
    p = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(end - p)));
    if (p == nullptr || end - p < 4) {
      break;
    }
    if (memcmp(p, blank_line, blank_line_length) == 0) {
      return p;
    }
  }
  return nullptr;
}

// Looks for the text's first empty line piece by piece. `tail` keeps the
// last 3 bytes before the piece, so that an empty line across a boundary is
// found too.
struct blank_line_search {
  char tail[blank_line_length - 1] = {};
  size_t tail_length = 0;

  // Looks in the `length` bytes at `data`, which begin at `offset` in the
  // text. Returns true with `*out_header_end` set when found.
  bool find(const char* data, size_t length, uint64_t offset,
            uint64_t* out_header_end) {
    char joint[2 * (blank_line_length - 1)];
    size_t head = length < sizeof tail ? length : sizeof tail;
    memcpy(joint, tail, tail_length);
    memcpy(joint + tail_length, data, head);
    const char* found = find_blank_line(joint, tail_length + head);
    if (found != nullptr && static_cast<size_t>(found - joint) < tail_length) {
      *out_header_end = offset - tail_length + static_cast<size_t>(found - joint);
      return true;
    }
    found = find_blank_line(data, length);
    if (found != nullptr) {
      *out_header_end = offset + static_cast<size_t>(found - data);
      return true;
    }
    if (length >= sizeof tail) {
      memcpy(tail, data + length - sizeof tail, sizeof tail);
      tail_length = sizeof tail;
    } else {
      // The piece is all in `joint`, behind the old tail.
      size_t all = tail_length + head;
      size_t keep = all < sizeof tail ? all : sizeof tail;
      memcpy(tail, joint + all - keep, keep);
      tail_length = keep;
    }
    return false;
  }
};

// The message text may not hold a zero byte (RFC 5322, section 3.5), and
// the text once ended at the first one: the rest of a plain body would be
// lost without a word. Binary files go encoded.
int refuse_zero_byte(const body_stream& body) {
  const char* name = strcmp(body.settings.body_file_name, "-") == 0
                         ? "console input"
                         : body.name;
  say("%s holds a zero byte: send binary files with -base64 or -uuencode, "
      "nothing sent\n",
      name);
  return exit_read_failed;
}

bool holds_eight_bit_byte(const char* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<unsigned char>(data[i]) > 127) {
      return true;
    }
  }
  return false;
}

// Scans a plain body before any connection is made: a zero byte anywhere
// refuses it, a line longer than mail allows is noted, and under -penguin,
// whose body's own first lines continue the header block, the text's first
// empty line is its header end. Under
// -charset it notes whether the body holds a byte above 127; when
// `boundary` is given, whether it holds that text. The first chunk is
// already in; a larger body is read once more, a chunk at a time, and the
// file set back to where its second chunk begins. Returns 0 or the exit
// code.
int scan_plain_body(body_stream* body, blank_line_search* search,
                    uint64_t* out_header_end, pattern_search* boundary,
                    bool* out_boundary_found) {
  bool header_end_found = *out_header_end != 0;
  bool note_eight_bit = body->settings.charset != nullptr;
  body->facts.eight_bit = false;
  long_line_watch lines;
  *out_boundary_found = false;
  uint64_t offset = body->header_length;
  const char* data = body->in;
  size_t count = body->first_count;
  char* scratch = nullptr;
  int exit_code = 0;
  for (;;) {
    if (memchr(data, '\0', count) != nullptr) {
      exit_code = refuse_zero_byte(*body);
      break;
    }
    if (!header_end_found) {
      header_end_found = search->find(data, count, offset, out_header_end);
    }
    if (note_eight_bit && !body->facts.eight_bit) {
      body->facts.eight_bit = holds_eight_bit_byte(data, count);
    }
    if (boundary != nullptr && !*out_boundary_found) {
      *out_boundary_found = boundary->find(data, count);
    }
    lines.feed(data, count);
    offset += count;
    uint64_t left = body->size - (offset - body->header_length);
    if (left == 0) {
      break;
    }
    if (scratch == nullptr) {
      scratch = allocate_buffer(body->chunk_size);
      if (scratch == nullptr) {
        exit_code = report_read_error(body->name, "out of memory");
        break;
      }
    }
    size_t want = left < body->chunk_size ? static_cast<size_t>(left)
                                          : body->chunk_size;
    if (read_body_chunk(body->file, scratch, want, &count) != 0 ||
        count < want) {
      exit_code = report_read_error(body->name, nullptr);
      break;
    }
    data = scratch;
  }
  body->facts.long_lines = lines.found();
  if (scratch != nullptr) {
    release_buffer(scratch, body->chunk_size);
    if (exit_code == 0 &&
        set_body_file_position(body->file, body->first_count) != 0) {
      exit_code = report_read_error(body->name, nullptr);
    }
  }
  return exit_code;
}

// Where the text's header block ends, at its first empty line, and the
// checks of a plain body (scan_plain_body). Without -penguin the empty line
// is the header block's own last line. An encoded text holds CR only in CR
// LF pairs, so it holds no CR CR LF, and where its header ends changes
// nothing on the wire. Returns 0 or the exit code.
//
// A multipart boundary begins with "=_", which neither quoted-printable
// (it writes "=" as "=3D" and ends a soft line break with CR LF) nor base64
// can give; a plain body could, and is searched for it (RFC 2046, section
// 5.1.1). Should it be found there, `*out_boundary_found` is set.
int check_body(body_stream* body, uint64_t* out_header_end,
               bool* out_boundary_found) {
  *out_header_end = 0;
  *out_boundary_found = false;
  blank_line_search search;
  search.find(body->header_block, body->header_length, 0, out_header_end);
  if (!is_plain(*body)) {
    return 0;
  }
  pattern_search boundary;
  boundary.pattern = body->facts.boundary;
  return scan_plain_body(body, &search, out_header_end,
                         boundary.pattern.empty() ? nullptr : &boundary,
                         out_boundary_found);
}

// Opens the body file (console input comes already open, as its private
// copy), checks it, allocates the buffers and reads the first chunk, all
// before any connection is made: a body that fits in one chunk, as most do,
// is read whole here, and a failure ends the run with nothing sent. Returns
// 0 or the exit code.
int open_body(body_stream* body) {
  if (body->file == nullptr &&
      open_body_file(body->name, &body->file) != 0) {
    say("error reading %s, aborting\n", body->name);
    return exit_cannot_open;
  }
  if (check_disk_file(body->file) != 0) {
    say("Sorry, I can only mail messages from disk files...\n");
    return exit_not_disk_file;
  }
  if (get_body_file_size(body->file, &body->size) != 0) {
    return report_read_error(body->name, "the size of the body cannot be had");
  }
  body->in = allocate_buffer(body->chunk_size);
  body->out_size = encoded_room(*body);
  if (body->out_size > 0) {
    body->out = allocate_buffer(body->out_size);
  }
  if (body->in == nullptr || (body->out_size > 0 && body->out == nullptr)) {
    return report_read_error(body->name, "out of memory");
  }
  if (take_chunk(body, &body->first_count) != 0) {
    return report_read_error(body->name, nullptr);
  }
  body->first_waiting = true;
  return 0;
}

// Opens the attached files, each checked as the body file is: before any
// connection is made, with the body file's messages and exit codes.
int open_attachments(body_stream* body) {
  const run_settings& settings = body->settings;
  for (int i = 0; i < settings.attachment_count; ++i) {
    body->attachments.emplace_back();
    attached_file& file = body->attachments.back();
    file.name = settings.attachments[i];
    if (open_body_file(file.name, &file.file) != 0) {
      say("error reading %s, aborting\n", file.name);
      return exit_cannot_open;
    }
    if (check_disk_file(file.file) != 0) {
      say("Sorry, I can only mail messages from disk files...\n");
      return exit_not_disk_file;
    }
    if (get_body_file_size(file.file, &file.size) != 0) {
      return report_read_error(file.name, "the size of the file cannot be had");
    }
    if (compose_attachment_part_header(file.name, settings.charset,
                                       &file.part_header) != 0) {
      return report_read_error(file.name, "its header lines do not fit");
    }
  }
  return 0;
}

// A boundary no other message shares: "=_" and 128 bits from the system's
// generator in hex.
int make_boundary(char (*out)[boundary_length + 1]) {
  unsigned char random[16];
  if (system_random_bytes(random, sizeof random) != 0) {
    return 1;
  }
  static const char hex[] = "0123456789abcdef";
  (*out)[0] = '=';
  (*out)[1] = '_';
  for (size_t i = 0; i < sizeof random; ++i) {
    (*out)[2 + 2 * i] = hex[random[i] >> 4];
    (*out)[3 + 2 * i] = hex[random[i] & 15];
  }
  (*out)[boundary_length] = '\0';
  return 0;
}

// The header block and the body part's header, as the facts stand.
int compose_headers(body_stream* body, header_composer compose) {
  if (compose(body->settings, body->facts, body->header_block,
              &body->header_length) != 0) {
    say("the header does not fit, nothing sent\n");
    return exit_refused_value;
  }
  if (!body->attachments.empty() &&
      compose_body_part_header(body->settings, body->facts,
                               &body->body_part_header) != 0) {
    say("the header does not fit, nothing sent\n");
    return exit_refused_value;
  }
  return 0;
}

// A plain body with a line longer than mail allows would be refused by some
// servers and cut by others, so it goes quoted-printable, which keeps every
// byte of it in short lines, with the lines -mime gives. Under -penguin the
// body's first lines may be header lines, and no MIME lines can be put
// before them: such a body is refused. Composes the header for it and finds
// its end there. Returns 0 or the exit code.
int encode_long_lines(body_stream* body, header_composer compose,
                      uint64_t* out_header_end) {
  if (body->settings.penguin) {
    const char* name = strcmp(body->settings.body_file_name, "-") == 0
                           ? "console input"
                           : body->name;
    say("%s has a line longer than %d octets, which -penguin cannot send, "
        "nothing sent\n",
        name, static_cast<int>(mail_line_limit));
    return exit_read_failed;
  }
  body->encoding = body_encoding::quoted_printable;
  size_t room = encoded_room(*body);
  if (room > body->out_size) {
    release_buffer(body->out, body->out_size);
    body->out = allocate_buffer(room);
    body->out_size = body->out != nullptr ? room : 0;
    if (body->out == nullptr) {
      return report_read_error(body->name, "out of memory");
    }
  }
  int exit_code = compose_headers(body, compose);
  bool boundary_found = false;
  if (exit_code == 0) {
    // No longer plain: only the header block is looked at.
    exit_code = check_body(body, out_header_end, &boundary_found);
  }
  if (exit_code == 0) {
    say("long lines: sent quoted-printable\n");
  }
  return exit_code;
}

// The header, composed once before the body's scan and once after it with
// what the scan found; the two have the same length, and no line break
// moved, so the header end the scan found holds for both. A boundary that
// the body holds is replaced, and the body scanned again. A body with a
// line too long for mail is the exception: see encode_long_lines.
int compose_and_check(body_stream* body, header_composer compose,
                      uint64_t* out_header_end) {
  // Tried this many times, a boundary of 128 random bits that a body holds
  // would tell of a broken generator, not of chance.
  constexpr int boundary_tries = 8;
  for (int tries = 0; tries < boundary_tries; ++tries) {
    if (!body->attachments.empty() &&
        make_boundary(&body->facts.boundary) != 0) {
      return report_read_error(body->name, "no random bytes for a boundary");
    }
    int exit_code = compose_headers(body, compose);
    bool boundary_found = false;
    if (exit_code == 0) {
      exit_code = check_body(body, out_header_end, &boundary_found);
    }
    if (exit_code != 0) {
      return exit_code;
    }
    // Quoted-printable text cannot hold the boundary.
    if (body->facts.long_lines) {
      return encode_long_lines(body, compose, out_header_end);
    }
    if (!boundary_found) {
      size_t scanned_length = body->header_length;
      exit_code = compose_headers(body, compose);
      if (exit_code == 0 && body->header_length != scanned_length) {
        return report_read_error(body->name, "the header changed its length");
      }
      return exit_code;
    }
  }
  return report_read_error(body->name, "it holds every boundary tried");
}

void close_body(body_stream* body) {
  for (attached_file& file : body->attachments) {
    close_body_file(file.file);
  }
  close_body_file(body->file);
  release_buffer(body->in, body->chunk_size);
  release_buffer(body->out, body->out_size);
}

void print_progress(const body_stream& body, const char* envelope_recipients) {
  const run_settings& settings = body.settings;
  say("Sending %s to %s\n", body.name,
      envelope_recipients[0] != '\0' ? envelope_recipients : "<unspecified>");
  if (settings.subject[0] != '\0') {
    say("Subject:%s\n", settings.subject);
  }
  if (settings.login_name[0] != '\0') {
    say("Login name is %s\n", settings.login_name);
  }
}

// The length of the message text, from the body's stated size: exact for
// base64 and uuencode and a plain body, the longest form for
// quoted-printable.
uint64_t text_length(const body_stream& body) {
  uint64_t size = body.size;
  uint64_t lines = 0;
  switch (body.encoding) {
    case body_encoding::none:
      break;
    case body_encoding::quoted_printable:
      size = 3 * size + 3 * (size / 24);
      break;
    case body_encoding::base64:
      lines = (size + 53) / 54;
      size = 4 * ((size + 2) / 3) + 2 * lines;
      break;
    case body_encoding::uuencode:
      lines = (size + 44) / 45;
      size = uuencode_begin_size(body.name) + 4 * ((size + 2) / 3) +
             3 * lines + 8;
      break;
  }
  if (body.attachments.empty()) {
    return body.header_length + size;
  }
  // "--" boundary CR LF before the body's part, CR LF "--" boundary CR LF
  // before each file's, and CR LF "--" boundary "--" CR LF at the end.
  uint64_t delimiter = 2 + boundary_length + 2;
  size += delimiter + body.body_part_header.size();
  for (const attached_file& file : body.attachments) {
    size += 2 + delimiter + file.part_header.size() + base64_wide_size(file.size);
  }
  size += 2 + delimiter + 2;
  return body.header_length + size;
}

// All the network work of a run ends within five minutes plus a second for
// each megabyte of message text, so however slowly a server reads, a
// message goes out at 1 MB/s or is given up. VINTREL_TEST_DEADLINE_MS can
// only make it shorter, for the tests of servers that never end.
uint64_t network_deadline_ms(uint64_t text_length) {
  uint64_t deadline = 300000 + text_length / 1000;
  const char* shorter = getenv("VINTREL_TEST_DEADLINE_MS");
  if (shorter != nullptr) {
    char* end = nullptr;
    unsigned long long value = strtoull(shorter, &end, 10);
    if (end != shorter && *end == '\0' && value < deadline) {
      deadline = value;
    }
  }
  return deadline;
}

// Each wait for the network lasts connection_wait_seconds.
// VINTREL_TEST_WAIT_MS can only make it shorter, so that the tests of silent
// and stalled servers run in seconds; one test keeps the real wait.
static void shorten_network_wait_for_tests() {
  const char* shorter = getenv("VINTREL_TEST_WAIT_MS");
  if (shorter == nullptr) {
    return;
  }
  char* end = nullptr;
  unsigned long value = strtoul(shorter, &end, 10);
  if (end != shorter && *end == '\0' && value > 0 &&
      value < static_cast<unsigned long>(connection_wait_ms)) {
    connection_wait_ms = static_cast<int>(value);
  }
}

// One SMTP session; after a failed send the client has already ended the
// session and closed the connection, so it is not closed again here.
int run_session(body_stream* body, const char* envelope_recipients,
                uint64_t header_end, const smtp_security* security) {
  const run_settings& settings = body->settings;
  set_network_deadline(network_deadline_ms(text_length(*body)));
  shorten_network_wait_for_tests();
  smtp_session session;
  session.security = security;
  int result =
      prepare_smtp_message(settings.smtp_server, settings.login_name,
                           envelope_recipients, settings.helo_host, &session);
  if (result == exit_tls_failed || result == exit_auth_failed) {
    return result;
  }
  if (result != 0) {
    return exit_smtp_failed;
  }
  result = send_smtp_text(&session, text_source{next_piece, body, header_end});
  if (result == text_source_failed) {
    // The client closed the connection without ending the text: nothing
    // was delivered.
    if (body->zero_while_sent) {
      return refuse_zero_byte(*body);
    }
    return report_read_error(
        body->failed_file != nullptr ? body->failed_file : body->name,
        nullptr);
  }
  if (result != 0) {
    return exit_smtp_failed;
  }
  finish_smtp_message(&session);
  close_smtp_socket(&session);
  return exit_sent;
}

}  // namespace

int send_message(const run_settings& settings, const char* envelope_recipients,
                 header_composer compose, const smtp_security* security,
                 size_t chunk_size) {
  char temp_name[path_name_size];
  temp_name[0] = '\0';
  static char header_block[header_block_size];
  body_stream body(settings, settings.body_file_name, header_block,
                   chunk_size);
  if (strcmp(settings.body_file_name, "-") == 0) {
    // Text rules would corrupt a binary file sent encoded.
    bool binary = settings.encoding == body_encoding::base64 ||
                  settings.encoding == body_encoding::uuencode;
    int status = copy_console_input(
        binary ? console_copy::binary : console_copy::text, &temp_name,
        &body.file);
    if (temp_name[0] != '\0') {
      body.name = temp_name;
    }
    if (status != 0) {
      // A copy cut short by a full disk would send part of the message as
      // if it were all of it.
      say("error opening temporary file %s, aborting\n", temp_name);
      return exit_temp_file;
    }
  }
  int exit_code = open_body(&body);
  if (exit_code == 0) {
    exit_code = open_attachments(&body);
  }
  uint64_t header_end = 0;
  if (exit_code == 0) {
    exit_code = compose_and_check(&body, compose, &header_end);
  }
  if (exit_code == 0) {
    print_progress(body, envelope_recipients);
    exit_code = run_session(&body, envelope_recipients, header_end, security);
  }
  close_body(&body);
  return exit_code;
}
