#ifndef FRONTEND_MESSAGE_H
#define FRONTEND_MESSAGE_H

#include <stddef.h>

#include "frontend/header.h"
#include "frontend/settings.h"
#include "smtp/session.h"

// The size of the chunks a body is read in. A run holds one chunk, its
// encoded form and the socket layer's send buffer, whatever the body's size.
constexpr size_t body_chunk_size = 64 * 1024;

// Composes the header block of `settings` into `out` (header_block_size
// bytes) with what the body's scan found and the time `now`, as
// compose_header_block does. Returns 0, or nonzero when it does not fit.
using header_composer = int (*)(const run_settings& settings,
                                const body_facts& facts,
                                const clock_reading& now, char* out,
                                size_t* out_length);

// Takes in the body (standard input through a temporary file for "-") and
// the files to attach, removes the temporary file, has `compose` write the
// header block once the body is scanned, prints the progress lines and
// runs the SMTP session with the `envelope_recipients`, secured as
// `security` says (null: the plain session), sending the header block and
// behind it the body, encoded as asked, read in chunks of `chunk_size`
// bytes while it is sent; with files attached, the body and each file in
// a part of a multipart/mixed message, the files in base64. Every file is
// opened and checked before connecting, with the body's exit codes 3, 4
// and 5. Returns the exit code: 0 when the
// server accepted the message, -1 when the session failed, 8 or 9 when TLS
// or the login failed, 13, 3, 4 or 5 when the body could not be had, 5 too
// when a plain body holds a zero byte, or a line too long for mail under
// -penguin (nothing is sent then; without -penguin such a body goes
// quoted-printable, with the header for that); 5 also when
// reading failed while the text was being sent, after the connection was
// closed without ending the text, so that nothing was delivered.
int send_message(const run_settings& settings, const char* envelope_recipients,
                 header_composer compose, const smtp_security* security,
                 const gensock_entry_table* entries,
                 size_t chunk_size = body_chunk_size);

#endif  // FRONTEND_MESSAGE_H
