#ifndef FRONTEND_MESSAGE_MESSAGE_H
#define FRONTEND_MESSAGE_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "encoders/base64.h"
#include "encoders/uuencode.h"
#include "frontend/message/body_source.h"
#include "frontend/message/header.h"
#include "frontend/message/multipart.h"
#include "frontend/settings.h"
#include "platform/clock.h"
#include "smtp/transmit.h"

// Composes the header block of `settings` into `out` (header_block_size
// bytes) with what the body's scan found and the time `now`, as
// compose_header_block does. Returns 0, or nonzero when it does not fit,
// with `*out_refusal` naming the line.
using header_composer = int (*)(const run_settings& settings,
                                const body_facts& facts,
                                const clock_reading& now, char* out,
                                size_t* out_length,
                                header_refusal* out_refusal);

// The message of one run: the header block, and behind it the body,
// encoded as asked, read a chunk at a time while it is sent; with files
// attached, the body and each file in a part of a multipart/mixed message,
// the files in base64. Nothing held grows with the body: one chunk and its
// encoded form. Never copied.
class outgoing_message {
 public:
  // The message of `settings`, whose header `compose` writes and whose
  // body is read in chunks of `chunk_size` bytes.
  explicit outgoing_message(const run_settings& settings,
                            header_composer compose = compose_header_block,
                            size_t chunk_size = body_chunk_size);
  ~outgoing_message();
  outgoing_message(const outgoing_message&) = delete;
  outgoing_message& operator=(const outgoing_message&) = delete;

  // Takes everything in before any connection is made: the body (standard
  // input through a private copy for "-"), its first chunk, the files to
  // attach; scans a plain body (a zero byte refuses it; a line too long
  // for mail sends it quoted-printable, or under -penguin refuses it);
  // then composes the header block, once. Returns 0, or after printing why
  // a status of frontend/message/status.h.
  int prepare();

  // The header block as composed by prepare(), and its length.
  const char* header_block() const { return header_block_; }
  size_t header_length() const { return header_length_; }

  // The name of the body file read: for console input, its private copy.
  const char* body_name() const { return body_.name(); }

  // True when the text holds a body declared 8bit (RFC 6152): the server
  // must take 8-bit text.
  bool eight_bit_text() const;

  // Settles the text for a server that takes no 8-bit text (no 8BITMIME,
  // or a HELO session): a plain body declared 8bit goes quoted-printable
  // instead, declared so, and the header is composed again (prepare
  // measured that it fits). Call before the text's length and source are
  // taken. Returns 0; under -penguin, whose body's first lines are header
  // lines that quoted-printable would garble, prints why and returns
  // message_read_failed.
  int send_seven_bit();

  // The length of the text from the sizes the files stated: exact for a
  // plain, base64 or uuencoded body, the longest form for
  // quoted-printable.
  uint64_t text_length() const;

  // The text as the SMTP client takes it, piece by piece; valid while the
  // message lives, for one pass.
  text_source source();

  // After the SMTP client reported the source failed (a read that failed
  // or came short, or a plain body that changed since its scan): prints
  // why and returns message_read_failed.
  int report_source_failure() const;

 private:
  enum class phase {
    header,
    begin_line,
    body_open,
    body,
    part_open,
    part_body,
    closing,
    done
  };

  int scan_body();
  int encode_long_lines();
  int allocate_encoding_buffer();
  int compose_headers();
  int check_seven_bit_form();
  void find_header_end();
  size_t encoded_room() const;
  int next_step(const char** out_data, size_t* out_length);
  int next_body_piece(const char** out_data, size_t* out_length);
  int next_part_piece(const char** out_data, size_t* out_length);
  static int next_piece(void* context, const char** out_data,
                        size_t* out_length);

  const run_settings& settings_;
  header_composer compose_;
  body_source body_;
  attached_files attachments_;
  // As the flags chose, or quoted-printable for a plain body with a line
  // too long for mail.
  body_encoding encoding_;
  body_facts facts_;
  body_scan scan_;
  char header_block_[header_block_size];
  size_t header_length_ = 0;
  uint64_t header_end_ = 0;
  std::string body_part_header_;

  char* out_ = nullptr;
  size_t out_size_ = 0;
  phase at_ = phase::header;
  size_t attachment_at_ = 0;
  std::string framing_;
  // A zero byte met in a plain body while it is sent: the file changed
  // after it was scanned.
  bool zero_while_sent_ = false;
  int column_ = 0;
  base64_stream base64_;
  uuencode_stream uuencode_;
};

#endif  // FRONTEND_MESSAGE_MESSAGE_H
