#ifndef SMTP_REPLY_H
#define SMTP_REPLY_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "smtp/session.h"
#include "socket/status.h"

// The lowest layer of the SMTP client: replies and command lines on a
// session's connection, through the entry table it was handed, and the end
// of a session: QUIT and the close, after success or failure.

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

// Reads one reply from the session into `*out`, handing each line to `handler`
// unless it is null. Returns out->code; -1 after printing the status of a
// failed read. A reply of more than 100 lines, or a line of more than 4096
// bytes, also gives -1, with nothing printed. The session keeps the code and
// the printable last line (`last_reply_code`, `last_reply_line`).
int read_smtp_reply(smtp_session* session, smtp_reply* out,
                    reply_line_handler handler, void* context);

// Reads one reply and returns its code, as read_smtp_reply, keeping nothing
// of its text.
int get_smtp_reply(smtp_session* session);

// Copies the `length` bytes of a server's reply line at `line` into `out`
// for a message, each byte that is not printable ASCII as "?", cut to fit
// `size` with its NUL. The server's text goes to a terminal or, in a CGI,
// into a web page: no byte of it may act as a control there.
void printable_reply(const char* line, size_t length, char* out, size_t size);

// Room for the text of a reply line in a message, NUL included.
constexpr size_t reply_text_size = 256;

// A reply_line_handler that keeps the printable text of the line it is
// given in `context`, a buffer of reply_text_size bytes: after a read, the
// last line that came, also when the reply broke off after it.
void keep_reply_text(const char* line, size_t length, void* context);

// The most characters of a reply that print_server_reply shows.
constexpr size_t shown_reply_length = 200;

// Prints "Server said: " and the reply's last line, each byte outside
// printable ASCII shown as '?', cut to shown_reply_length characters, and a
// line end; nothing when the read failed or the run is quiet.
void print_server_reply(const smtp_reply& reply);

// Sends the `length` bytes at `line` unbuffered and exactly as given (no line
// end is added). Returns 0, or -1 after printing the status of a failure
// (the session's `last_reply_code` is then -1).
int put_smtp_line(smtp_session* session, const char* line, uint32_t length);

// Takes the `length` bytes at `line`, one command line of a group that goes
// out in one write (RFC 2920), into the connection's send buffer, exactly as
// given. Returns 0, or -1 after printing the status of a failure (the
// session's `last_reply_code` is then -1).
int queue_smtp_line(smtp_session* session, const char* line, uint32_t length);

// Sends the lines queue_smtp_line took. Returns 0, or -1 after printing the
// status of a failure (`last_reply_code` is then -1).
int flush_smtp_lines(smtp_session* session);

// Queues the command `line` of `length` bytes as queue_smtp_line does and
// notes its reply as due (session->replies_due): `expected` is the code it
// needs, `refusal` the message a refusal is reported with.
int queue_smtp_command(smtp_session* session, const char* line, uint32_t length,
                       int expected, const char* refusal);

// Reads the replies the session is owed, oldest first, until `keep` are
// left (all of them once one fails). The first that is not what its
// command needed is the fault: its refusal into `*out_refusal` and the
// reply into `*out_reply`; a reply that cannot be read ends the reading
// with the ones after it unread. `*out_last_code` (null allowed) gets the
// code of the last reply read. Returns 0 when every reply read was as
// needed, else -1.
int read_due_replies(smtp_session* session, size_t keep,
                     std::string* out_refusal, smtp_reply* out_reply,
                     int* out_last_code);

// Ends a failed session: prints `message` and a line feed unless quiet (a
// null `message` prints nothing), then, when the failure came from the
// server's `reply` (null when none), its last line (print_server_reply);
// sends QUIT, reads one reply and closes the connection, going through
// every step whatever fails on the way. While the server takes message text
// (`session->taking_text`) it only closes the connection, so that the server
// discards the text; when QUIT went out already it only reads the reply.
// Before QUIT it notes in `session->failure` how the session failed, from
// `reply`, else from the last exchange: a failed read or send or a 4xx
// reply is passing, any other reply a refusal. The reply's printable last
// line goes into `session->failure_reply`; when the client ended a session
// whose last reply was no failure, `message` does instead.
void abort_smtp_session(smtp_session* session, const char* message,
                        const smtp_reply* reply = nullptr);

// Ends a successful session: sends QUIT (unless it went out with the text)
// and reads one reply, whatever its code. Returns 0, or -1 when QUIT could not
// be sent. Leaves the connection open for close_smtp_socket.
int finish_smtp_message(smtp_session* session);

// Closes `session->conn` and sets it to null. Returns 0, or -1 after
// printing the status of a failure (the handle is then kept).
int close_smtp_socket(smtp_session* session);

#endif  // SMTP_REPLY_H
