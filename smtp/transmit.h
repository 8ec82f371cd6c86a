#ifndef SMTP_TRANSMIT_H
#define SMTP_TRANSMIT_H

#include "smtp/session.h"
#include "socket/status.h"

// Sending the message text after DATA and judging the server's verdict.

// Sends the NUL-terminated `text` on `handle` through the buffered entry:
// every line end as CR LF, a "." opening a line doubled, CR CR LF before the
// header end dropped, then the end-of-data line and a flush. Stops at the
// first failed send and returns its status; 0 when all went out. Prints
// nothing.
int transmit_message(connection_handle handle, const char* text);

// Sends `text` on the session's connection and reads the verdict. Returns 0
// when the server answered 250; otherwise prints "Message not accepted by
// server" and what the server said, sends QUIT, closes the connection and
// returns -1.
int send_smtp_message(smtp_session* session, const char* text);

#endif  // SMTP_TRANSMIT_H
