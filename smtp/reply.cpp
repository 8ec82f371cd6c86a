#include "smtp/reply.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "base/output.h"
#include "socket/gensock.h"

namespace {

// A server that sends a line or a reply without end must not hold the
// client: RFC 5321 (section 4.5.3.1.5) allows 512 bytes a reply line, and
// real replies have a few dozen lines at most.
constexpr size_t reply_line_limit = 4096;
constexpr int reply_lines_limit = 100;

// Returned by read_reply_line for a line past reply_line_limit.
constexpr int reply_line_too_long = -1;

// Reads bytes up to and including a line feed; a lone CR ends no line.
// Stores the line without its line end (the LF and a CR before it); of a
// longer line, what does not fit is dropped.
int read_reply_line(connection_handle conn, char* line, size_t* out_length) {
  size_t used = 0;
  size_t read = 0;
  char c = '\0';
  while (c != '\n') {
    if (read++ == reply_line_limit) {
      return reply_line_too_long;
    }
    int status = gensock_entries.get_char(conn, 0, &c);
    if (status != 0) {
      return status;
    }
    if (used < reply_line_size - 1) {
      line[used++] = c;
    }
  }
  if (used > 0 && line[used - 1] == '\n') {
    --used;
  }
  if (used > 0 && line[used - 1] == '\r') {
    --used;
  }
  line[used] = '\0';
  *out_length = used;
  return 0;
}

// Leading white space, one sign and the digits up to the first non-digit;
// a line without a number gives 0.
int reply_code_of(const char* line) {
  long code = strtol(line, nullptr, 10);
  if (code > INT_MAX) {
    return INT_MAX;
  }
  if (code < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(code);
}

}  // namespace

int read_smtp_reply(connection_handle conn, smtp_reply* out,
                    reply_line_handler handler, void* context) {
  *out = smtp_reply();
  char line[reply_line_size];
  for (int lines = 0; lines < reply_lines_limit; ++lines) {
    size_t length = 0;
    int status = read_reply_line(conn, line, &length);
    if (status == reply_line_too_long) {
      return -1;
    }
    if (status != 0) {
      print_gensock_error("gensock_getchar", status);
      return -1;
    }
    if (handler != nullptr) {
      handler(line, length, context);
    }
    // "250-" marks a line with more to follow; only the last line's code
    // counts (RFC 5321, section 4.2.1). A line of fewer than four bytes,
    // its line end included, is a last line.
    bool continued = length >= 4 && line[3] == '-';
    if (!continued) {
      memcpy(out->last_line, line, length + 1);
      out->code = reply_code_of(line);
      return out->code;
    }
  }
  return -1;
}

int get_smtp_reply(connection_handle conn) {
  smtp_reply reply;
  return read_smtp_reply(conn, &reply, nullptr, nullptr);
}

int get_smtp_reply_lines(connection_handle conn, reply_line_visitor visit,
                         void* context) {
  smtp_reply reply;
  return read_smtp_reply(conn, &reply, visit, context);
}

void print_server_reply(const smtp_reply& reply) {
  if (reply.code == -1) {
    return;
  }
  // The server's text goes to a terminal or, in a CGI, into a web page:
  // no byte of it may act as a control there.
  char shown[shown_reply_length + 1];
  size_t length = 0;
  for (const char* p = reply.last_line;
       *p != '\0' && length < shown_reply_length; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    shown[length++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  shown[length] = '\0';
  say("Server said: %s\n", shown);
}

int put_smtp_line(connection_handle conn, const char* line, uint32_t length) {
  int status = gensock_entries.put_data(conn, line, length);
  if (status != 0) {
    print_gensock_error("gensock_put_data", status);
    return -1;
  }
  return 0;
}
