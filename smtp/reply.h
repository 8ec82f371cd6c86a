#ifndef SMTP_REPLY_H
#define SMTP_REPLY_H

#include <stdint.h>

#include "socket/status.h"

// The lowest layer of the SMTP client: replies, command lines and the end of
// a session, all on run_options.smtp_conn through gensock_entries.

// Reads one reply of any number of lines from run_options.smtp_conn and
// returns the number at the start of its last line (0 when that line starts
// with no number), or -1 after printing the status of a failed read.
int get_smtp_reply();

// Sends the `length` bytes at `line` unbuffered and exactly as given (no line
// end is added). Returns 0, or -1 after printing the status of a failure.
int put_smtp_line(connection_handle handle, const char* line, uint32_t length);

// Ends a failed session: prints `message` and a line feed unless quiet (a
// null `message` prints nothing), sends QUIT, reads one reply and closes the
// connection, going through every step whatever fails on the way.
void abort_smtp_session(const char* message);

// Ends a successful session: sends QUIT and reads one reply, whatever its
// code. Returns 0, or -1 when QUIT could not be sent. Leaves the connection
// open for close_smtp_socket.
int finish_smtp_message();

// Closes run_options.smtp_conn and sets it to null. Returns 0, or -1 after
// printing the status of a failure (the handle is then kept).
int close_smtp_socket();

#endif  // SMTP_REPLY_H
