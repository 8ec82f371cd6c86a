#ifndef SMTP_REPLY_H
#define SMTP_REPLY_H

#include <stddef.h>
#include <stdint.h>

#include "socket/status.h"

// The lowest layer of the SMTP client: replies and command lines on one
// connection, through gensock_entries.

// Reads one reply of any number of lines from `conn` and returns the number
// at the start of its last line (0 when that line starts with no number),
// or -1 after printing the status of a failed read.
int get_smtp_reply(connection_handle conn);

// Receives one line of a reply, its line end removed, and the `context`
// given to get_smtp_reply_lines.
typedef void (*reply_line_visitor)(const char* line, size_t length,
                                   void* context);

// Reads one reply like get_smtp_reply and hands each of its lines, as
// stored (at most 255 bytes) and without its CR LF, to `visit` with
// `context`, in order, before returning the code.
int get_smtp_reply_lines(connection_handle conn, reply_line_visitor visit,
                         void* context);

// Sends the `length` bytes at `line` unbuffered and exactly as given (no line
// end is added). Returns 0, or -1 after printing the status of a failure.
int put_smtp_line(connection_handle conn, const char* line, uint32_t length);

#endif  // SMTP_REPLY_H
