#ifndef FRONTEND_MESSAGE_H
#define FRONTEND_MESSAGE_H

#include <stddef.h>

#include "frontend/settings.h"
#include "smtp/session.h"

// The size of the chunks a body is read in. A run holds one chunk, its
// encoded form and the socket layer's send buffer, whatever the body's size.
constexpr size_t body_chunk_size = 64 * 1024;

// Takes in the body (standard input through a temporary file for "-"),
// removes the temporary file, prints the progress lines and runs the SMTP
// session with the `envelope_recipients`, secured as `security` says (null:
// the plain session), sending the `header_length` bytes of `header_block`
// and behind them the body, encoded as asked, read in chunks of
// `chunk_size` bytes while it is sent. Returns the exit code: 0 when the
// server accepted the message, -1 when the session failed, 8 or 9 when TLS
// or the login failed, 13, 3, 4 or 5 when the body could not be had, 5 too
// when a plain body holds a zero byte (nothing is sent then); 5 also when
// reading failed while the text was being sent, after the connection was
// closed without ending the text, so that nothing was delivered.
int send_message(const run_settings& settings, const char* envelope_recipients,
                 const char* header_block, size_t header_length,
                 const smtp_security* security,
                 size_t chunk_size = body_chunk_size);

#endif  // FRONTEND_MESSAGE_H
