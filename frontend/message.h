#ifndef FRONTEND_MESSAGE_H
#define FRONTEND_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "frontend/settings.h"
#include "smtp/session.h"

// The size of message_text for a body of `body_size` bytes sent with
// `encoding` behind a header block of `header_length` bytes, `body_name`
// being the body file's name as the uuencode begin line shows it: what the
// encoder writes, or the body and the zero bytes behind it when plain.
// Stores 0 in `*out_size` and returns nonzero when the size does not fit in
// memory.
int message_text_size(body_encoding encoding, uint64_t body_size,
                      size_t header_length, const char* body_name,
                      size_t* out_size);

// Takes in the body (standard input through a temporary file for "-"),
// puts it, encoded as asked, behind the `header_length` bytes of
// `header_block` in message_text, removes the temporary file, prints the
// progress lines and runs the SMTP session with the `envelope_recipients`,
// secured as `security` says (null: the plain session). Returns the exit
// code: 0 when the server accepted the message, -1 when the session
// failed, 8 or 9 when TLS or the login failed, 13, 3, 4 or 5 when the body
// could not be had, 5 too when a plain body holds a zero byte (nothing is
// sent then).
int send_message(const run_settings& settings, const char* envelope_recipients,
                 const char* header_block, size_t header_length,
                 const smtp_security* security);

#endif  // FRONTEND_MESSAGE_H
