#ifndef SMTP_REPLY_H
#define SMTP_REPLY_H

#include <stddef.h>
#include <stdint.h>

#include "socket/status.h"

// The lowest layer of the SMTP client: replies and command lines on one
// connection, through gensock_entries.

// Room for one reply line, its line end and NUL included. A longer line is
// still read to its line feed; what does not fit is dropped. The code and
// the continuation mark lie in the first four bytes, so they are never cut.
constexpr size_t reply_line_size = 256;

// One reply as read: the code and the text of its last line.
struct smtp_reply {
  // The number at the start of the last line, 0 when that line starts with
  // no number, -1 when reading the reply failed.
  int code = -1;
  // The last line without its line end, cut to fit; empty after a failed
  // read.
  char last_line[reply_line_size] = {};
};

// Called for each line of a reply in turn, the last one included, with the
// line's text without its line end (cut to reply_line_size - 1 bytes) and
// the `context` given to read_smtp_reply.
typedef void (*reply_line_handler)(const char* line, size_t length,
                                   void* context);

// Reads one reply from `conn` into `*out`, handing each line to `handler`
// unless it is null. Returns out->code; -1 after printing the status of a
// failed read. A reply of more than 100 lines, or a line of more than 4096
// bytes, also gives -1, with nothing printed.
int read_smtp_reply(connection_handle conn, smtp_reply* out,
                    reply_line_handler handler, void* context);

// Reads one reply and returns its code, as read_smtp_reply, keeping nothing
// of its text.
int get_smtp_reply(connection_handle conn);

// The most characters of a reply that print_server_reply shows.
constexpr size_t shown_reply_length = 200;

// Prints "Server said: " and the reply's last line, each byte outside
// printable ASCII shown as '?', cut to shown_reply_length characters, and a
// line end; nothing when the read failed or the run is quiet.
void print_server_reply(const smtp_reply& reply);
// Reads one reply like get_smtp_reply and hands each of its lines, as
// stored (at most reply_line_size - 1 bytes) and without its line end, to
// `visit` with `context`, in order, before returning the code.
typedef reply_line_handler reply_line_visitor;
int get_smtp_reply_lines(connection_handle conn, reply_line_visitor visit,
                         void* context);


// Sends the `length` bytes at `line` unbuffered and exactly as given (no line
// end is added). Returns 0, or -1 after printing the status of a failure.
int put_smtp_line(connection_handle conn, const char* line, uint32_t length);

#endif  // SMTP_REPLY_H
