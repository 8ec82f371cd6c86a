#include "frontend/message/message.h"

#include <string.h>

#include <string>

#include "base/output.h"
#include "encoders/long_lines.h"
#include "encoders/quoted_printable.h"
#include "frontend/message/search.h"
#include "frontend/message/status.h"
#include "platform/memory.h"

namespace {

// Tried this many times, a boundary of 128 random bits that a body holds
// would tell of a broken generator, not of chance.
constexpr int boundary_tries = 8;

// The length of the body's text for `size` bytes, as its encoder states it.
// The builds are 64-bit, so a size_t holds any file's size.
uint64_t encoded_length(body_encoding encoding, uint64_t size,
                        const char* name) {
  size_t bytes = static_cast<size_t>(size);
  switch (encoding) {
    case body_encoding::quoted_printable:
      return qp_encoded_bound(bytes) - 1;
    case body_encoding::base64:
      return base64_encoded_size(bytes) - 1;
    case body_encoding::uuencode:
      return uuencode_encoded_size(bytes, name) - 1;
    case body_encoding::none:
      break;
  }
  return size;
}

}  // namespace

outgoing_message::outgoing_message(const run_settings& settings,
                                   header_composer compose, size_t chunk_size)
    : settings_(settings),
      compose_(compose),
      body_(chunk_size),
      encoding_(settings.encoding) {
  header_block_[0] = '\0';
}

outgoing_message::~outgoing_message() { release_buffer(out_, out_size_); }

int outgoing_message::prepare() {
  // Text rules would corrupt a binary file sent encoded.
  bool binary = settings_.encoding == body_encoding::base64 ||
                settings_.encoding == body_encoding::uuencode;
  int status = body_.open(settings_.body_file_name, binary);
  if (status == 0) {
    status = attachments_.open(settings_);
  }
  if (status == 0) {
    status = scan_body();
  }
  if (status == 0 && scan_.long_lines) {
    status = encode_long_lines();
  }
  if (status == 0) {
    status = allocate_encoding_buffer();
  }
  if (status == 0) {
    status = compose_headers();
  }
  if (status == 0 && eight_bit_text() && !settings_.penguin) {
    status = check_seven_bit_form();
  }
  if (status == 0) {
    find_header_end();
  }
  return status;
}

bool outgoing_message::eight_bit_text() const {
  return encoding_ == body_encoding::none && facts_.eight_bit;
}

// The header a server without 8BITMIME makes the message take, measured
// now, while nothing is sent yet, so that send_seven_bit cannot fail.
int outgoing_message::check_seven_bit_form() {
  body_facts seven_bit = facts_;
  seven_bit.seven_bit_only = true;
  clock_reading now;
  read_local_clock(&now);
  std::string block(header_block_size, '\0');
  size_t length = 0;
  header_refusal refusal;
  int status =
      compose_(settings_, seven_bit, now, &block[0], &length, &refusal);
  if (status == 0 && attachments_.count() > 0) {
    std::string part;
    status = compose_body_part_header(settings_, seven_bit, &part, &refusal);
  }
  if (status != 0) {
    say("the header does not fit, nothing sent\n");
    return message_header_too_long;
  }
  return 0;
}

int outgoing_message::send_seven_bit() {
  if (!eight_bit_text()) {
    return 0;
  }
  if (settings_.penguin) {
    say("%s holds 8-bit text, which -penguin cannot send to a server "
        "without 8BITMIME, nothing sent\n",
        body_.shown_name());
    return message_read_failed;
  }
  facts_.seven_bit_only = true;
  encoding_ = body_encoding::quoted_printable;
  int status = compose_headers();
  if (status == 0) {
    find_header_end();
  }
  return status;
}

// A plain body is scanned for what the header says of it and for what
// refuses it. A multipart boundary begins with "=_", which neither
// quoted-printable (it writes "=" as "=3D" and ends a soft line break with
// CR LF) nor base64 can give; a plain body could, and is searched for it
// (RFC 2046, section 5.1.1): one it holds is replaced, and the body scanned
// again.
int outgoing_message::scan_body() {
  bool multipart = attachments_.count() > 0;
  for (int tries = 0; tries < boundary_tries; ++tries) {
    if (multipart && make_boundary(&facts_.boundary) != 0) {
      return report_read_error(body_.name(), "no random bytes for a boundary");
    }
    if (encoding_ != body_encoding::none) {
      return 0;
    }
    // Only under -penguin does the header block end without an empty line,
    // so that the body's first one ends it.
    int status = body_.scan_plain_body(multipart ? facts_.boundary : nullptr,
                                       settings_.penguin,
                                       settings_.charset != nullptr, &scan_);
    if (status != 0) {
      return status;
    }
    facts_.eight_bit = scan_.eight_bit;
    facts_.long_lines = scan_.long_lines;
    // Quoted-printable text cannot hold the boundary.
    if (!scan_.boundary_found || scan_.long_lines) {
      return 0;
    }
  }
  return report_read_error(body_.name(), "it holds every boundary tried");
}

// A plain body with a line longer than mail allows would be refused by some
// servers and cut by others, so it goes quoted-printable, which keeps every
// byte of it in short lines, with the lines -mime gives. Under -penguin the
// body's first lines may be header lines, and no MIME lines can be put
// before them: such a body is refused.
int outgoing_message::encode_long_lines() {
  if (settings_.penguin) {
    say("%s has a line longer than %d octets, which -penguin cannot send, "
        "nothing sent\n",
        body_.shown_name(), static_cast<int>(mail_line_limit));
    return message_read_failed;
  }
  encoding_ = body_encoding::quoted_printable;
  return 0;
}

// The bytes the encoded form of one chunk (and the text that ends the body)
// can take, as the encoders state it.
size_t outgoing_message::encoded_room() const {
  size_t chunk = body_.chunk_size();
  size_t room = 0;
  switch (encoding_) {
    case body_encoding::quoted_printable:
      room = qp_chunk_room(chunk);
      break;
    case body_encoding::base64:
      room = base64_chunk_room(chunk);
      break;
    case body_encoding::uuencode: {
      size_t begin = uuencode_begin_size(body_.name());
      room = uuencode_chunk_room(chunk);
      room = begin > room ? begin : room;
      break;
    }
    case body_encoding::none:
      break;
  }
  // A body of 8-bit text may yet go quoted-printable (send_seven_bit).
  if (eight_bit_text()) {
    room = qp_chunk_room(chunk);
  }
  if (attachments_.count() > 0) {
    size_t wide = base64_wide_chunk_room(chunk);
    room = wide > room ? wide : room;
  }
  return room;
}

int outgoing_message::allocate_encoding_buffer() {
  out_size_ = encoded_room();
  if (out_size_ == 0) {
    return 0;
  }
  out_ = allocate_buffer(out_size_);
  if (out_ == nullptr) {
    out_size_ = 0;
    return report_read_error(body_.name(), "out of memory");
  }
  return 0;
}

// The header block, once, with what the scan found and the time now, and
// the header of the body's part.
int outgoing_message::compose_headers() {
  clock_reading now;
  read_local_clock(&now);
  header_refusal refusal;
  int status = compose_(settings_, facts_, now, header_block_, &header_length_,
                        &refusal);
  if (status == 0 && attachments_.count() > 0) {
    status = compose_body_part_header(settings_, facts_, &body_part_header_,
                                      &refusal);
  }
  // The values were measured before the body was read; what the scan
  // found (long lines, 8-bit text) can still make the block too long.
  if (status != 0) {
    say("the header does not fit, nothing sent\n");
    return message_header_too_long;
  }
  if (scan_.long_lines) {
    say("long lines: sent quoted-printable\n");
  }
  return 0;
}

// Where the text's header block ends: at its first empty line. Without
// -penguin that is the header block's own last line. Under -penguin a
// plain body's first lines continue the header block, and its first empty
// line may begin in the header's last bytes or anywhere in the body. An
// encoded text holds CR only in CR LF pairs, so it holds no CR CR LF, and
// where its header ends changes nothing on the wire: only its header block
// is looked at.
void outgoing_message::find_header_end() {
  text_search search("\r\n\r\n");
  if (search.feed(header_block_, header_length_) ||
      encoding_ != body_encoding::none) {
    header_end_ = search.found() ? search.found_at() : 0;
    return;
  }
  const char* head = nullptr;
  size_t count = 0;
  body_.peek_first_chunk(&head, &count);
  if (search.feed(head, count < 3 ? count : 3) &&
      search.found_at() < header_length_) {
    header_end_ = search.found_at();
  } else if (scan_.blank_line) {
    header_end_ = header_length_ + scan_.blank_line_at;
  }
}

uint64_t outgoing_message::text_length() const {
  uint64_t length =
      header_length_ + encoded_length(encoding_, body_.size(), body_.name());
  if (attachments_.count() > 0) {
    length += attachments_.framing_length(body_part_header_);
  }
  return length;
}

text_source outgoing_message::source() {
  return text_source{next_piece, this, header_end_};
}

int outgoing_message::report_source_failure() const {
  if (zero_while_sent_) {
    say("%s holds a zero byte: send binary files with -base64 or -uuencode, "
        "nothing sent\n",
        body_.shown_name());
    return message_read_failed;
  }
  const char* failed = attachments_.failed();
  return report_read_error(failed != nullptr ? failed : body_.name(), nullptr);
}

// The next piece of the body's text: plain chunks as read, up to the first
// zero byte, which ends the text; encoded ones through their encoder.
int outgoing_message::next_body_piece(const char** out_data,
                                      size_t* out_length) {
  phase after = attachments_.count() > 0 ? phase::part_open : phase::done;
  for (;;) {
    const char* in = nullptr;
    size_t count = 0;
    if (body_.next_chunk(&in, &count) != 0) {
      return 1;
    }
    if (encoding_ == body_encoding::none) {
      // The body was scanned before connecting; a zero byte now means the
      // file changed since, and the text must not go out cut or whole.
      if (memchr(in, '\0', count) != nullptr) {
        zero_while_sent_ = true;
        return 1;
      }
      if (count == 0) {
        at_ = after;
      }
      *out_data = in;
      *out_length = count;
      return 0;
    }
    char* end = out_;
    switch (encoding_) {
      case body_encoding::quoted_printable:
        end = qp_encode_chunk(in, count, &column_, out_);
        break;
      case body_encoding::base64:
        end = count > 0 ? base64_encode_chunk(&base64_, in, count, out_)
                        : base64_encode_finish(&base64_, out_);
        break;
      case body_encoding::uuencode:
        end = count > 0 ? uuencode_chunk(&uuencode_, in, count, out_)
                        : uuencode_finish(&uuencode_, out_);
        break;
      case body_encoding::none:
        break;
    }
    if (count == 0) {
      at_ = after;
    }
    // A chunk that completes no line gives nothing; read on.
    if (end > out_ || count == 0) {
      *out_data = out_;
      *out_length = static_cast<size_t>(end - out_);
      return 0;
    }
  }
}

// The next piece of the attached file's base64 text; at its end, the next
// part or the closing delimiter follows.
int outgoing_message::next_part_piece(const char** out_data,
                                      size_t* out_length) {
  char* in = body_.chunk_buffer();
  bool done = false;
  if (attachments_.next_piece(attachment_at_, in, body_.chunk_size(), out_,
                              out_length, &done) != 0) {
    return 1;
  }
  if (done) {
    ++attachment_at_;
    at_ = attachment_at_ < attachments_.count() ? phase::part_open
                                                : phase::closing;
  }
  *out_data = out_;
  return 0;
}

// One step of the message text: the header block, the uuencode begin line,
// the body, and around a multipart message's parts their delimiters. May
// give an empty piece short of the end.
int outgoing_message::next_step(const char** out_data, size_t* out_length) {
  switch (at_) {
    case phase::header:
      at_ = encoding_ == body_encoding::uuencode ? phase::begin_line
                                                 : phase::body_open;
      *out_data = header_block_;
      *out_length = header_length_;
      return 0;
    case phase::begin_line:
      at_ = phase::body;
      *out_data = out_;
      *out_length =
          static_cast<size_t>(uuencode_begin(body_.name(), out_) - out_);
      return 0;
    case phase::body_open:
      at_ = phase::body;
      if (attachments_.count() > 0) {
        framing_ = part_opening("", facts_.boundary, body_part_header_);
        *out_data = framing_.data();
        *out_length = framing_.size();
      }
      return 0;
    case phase::body:
      return next_body_piece(out_data, out_length);
    case phase::part_open:
      at_ = phase::part_body;
      framing_ = part_opening("\r\n", facts_.boundary,
                              attachments_.part_header(attachment_at_));
      *out_data = framing_.data();
      *out_length = framing_.size();
      return 0;
    case phase::part_body:
      return next_part_piece(out_data, out_length);
    case phase::closing:
      at_ = phase::done;
      framing_ = closing_delimiter(facts_.boundary);
      *out_data = framing_.data();
      *out_length = framing_.size();
      return 0;
    case phase::done:
      break;
  }
  return 0;
}

// The message text as the SMTP client takes it, step by step; an empty
// piece ends it, so only the last step may give one.
int outgoing_message::next_piece(void* context, const char** out_data,
                                 size_t* out_length) {
  outgoing_message* message = static_cast<outgoing_message*>(context);
  for (;;) {
    *out_length = 0;
    int status = message->next_step(out_data, out_length);
    if (status != 0 || *out_length > 0 || message->at_ == phase::done) {
      return status;
    }
  }
}
