#ifndef SMTP_REPLY_H
#define SMTP_REPLY_H

#include <stdint.h>

#include "socket/status.h"

// The lowest layer of the SMTP client: replies and command lines on one
// connection, through gensock_entries.

// Reads one reply of any number of lines from `conn` and returns the number
// at the start of its last line (0 when that line starts with no number),
// or -1 after printing the status of a failed read.
int get_smtp_reply(connection_handle conn);

// Sends the `length` bytes at `line` unbuffered and exactly as given (no line
// end is added). Returns 0, or -1 after printing the status of a failure.
int put_smtp_line(connection_handle conn, const char* line, uint32_t length);

#endif  // SMTP_REPLY_H
