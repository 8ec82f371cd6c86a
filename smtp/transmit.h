#ifndef SMTP_TRANSMIT_H
#define SMTP_TRANSMIT_H

#include <stddef.h>
#include <stdint.h>

#include "smtp/session.h"
#include "socket/status.h"

// Sending the message text after DATA and judging the server's verdict.
// The text may come whole or piece by piece; the wire is the same for every
// way it is cut into pieces.

// Where a message text comes from, piece by piece.
struct text_source {
  // Stores the next piece in `*out_data` and `*out_length` (valid until the
  // next call); a length of 0 ends the text. Returns 0, or nonzero when the
  // text cannot be had whole.
  int (*next_piece)(void* context, const char** out_data, size_t* out_length);
  void* context;
  // Where the first CR LF CR LF of the whole text begins, in bytes from its
  // start; 0 when the text holds none. Before it, CR CR LF is dropped.
  uint64_t header_end;
};

// What transmit_text and send_smtp_text return when the source failed. No
// socket status has this value.
constexpr int text_source_failed = 1;

// Sends the text of `source` on the session's connection through the
// buffered entry: every line end as CR LF, a "." opening a line doubled, CR
// CR LF before the header end dropped, then the end-of-data line and a
// flush. Stops at the
// first failed send and returns its status, or text_source_failed when the
// source failed, with no end-of-data line and no flush; 0 when all went
// out. Prints nothing.
int transmit_text(smtp_session* session, const text_source& source);

// Sends the text of `source` on the session's connection and reads the
// verdict; where the session sends it in BDAT chunks (`session->chunking`),
// those, with the replies owed to MAIL and RCPT read on the way (the
// first refusal's message printed), and without dot-stuffing. Returns 0 when
// the server answered 250; otherwise prints "Message not accepted by server"
// and what the server said, sends QUIT, closes the connection and returns
// smtp_failed. When the source failed, closes the connection without ending the
// text, so that the server discards it, prints nothing and returns
// text_source_failed.
int send_smtp_text(smtp_session* session, const text_source& source);

#endif  // SMTP_TRANSMIT_H
