#ifndef FRONTEND_MESSAGE_H
#define FRONTEND_MESSAGE_H

#include <stddef.h>

#include "frontend/settings.h"
#include "smtp/session.h"

// The size of the chunks a body is read in. A run holds one chunk, its
// encoded form and the socket layer's send buffer, whatever the body's size.
constexpr size_t body_chunk_size = 64 * 1024;

// Composes the header block of the run for a body that goes out as
// `encoding` into `out` (header_block_size bytes), as compose_header_block
// does. Returns 0, or nonzero when the block does not fit.
using compose_header = int (*)(const run_settings& settings,
                               body_encoding encoding, char* out,
                               size_t* out_length);

// Takes in the body (standard input through a temporary file for "-"),
// removes the temporary file, prints the progress lines and runs the SMTP
// session with the `envelope_recipients`, secured as `security` says (null:
// the plain session), sending the header block `compose` gives and behind
// it the body, encoded as asked, read in chunks of `chunk_size` bytes while
// it is sent. A plain body with a line longer than mail allows goes
// quoted-printable, with the header block for that. Returns the exit code:
// 0 when the server accepted the message, -1 when the session failed, 8 or
// 9 when TLS or the login failed, 13, 3, 4 or 5 when the body could not be
// had, 5 too when a plain body holds a zero byte, or a line too long under
// -penguin (nothing is sent then); 5 also when reading failed while the
// text was being sent, after the connection was closed without ending the
// text, so that nothing was delivered; 7 when the header block does not
// fit.
int send_message(const run_settings& settings, const char* envelope_recipients,
                 compose_header compose, const smtp_security* security,
                 size_t chunk_size = body_chunk_size);

#endif  // FRONTEND_MESSAGE_H
