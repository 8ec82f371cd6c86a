#include "smtp/reply.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>

#include "socket/gensock.h"

namespace {

// Holds a reply line up to its line feed; bytes past it are read and dropped.
// The code and the continuation mark lie in the first four bytes, so a
// longer line never hides them.
constexpr size_t reply_line_size = 256;

// Reads bytes up to and including a line feed; a lone CR ends no line.
int read_reply_line(connection_handle conn, char* line, size_t* out_length) {
  size_t used = 0;
  char c = '\0';
  while (c != '\n') {
    int status = gensock_entries.get_char(conn, 0, &c);
    if (status != 0) {
      return status;
    }
    if (used < reply_line_size - 1) {
      line[used++] = c;
    }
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

int get_smtp_reply(connection_handle conn) {
  return get_smtp_reply_lines(conn, nullptr, nullptr);
}

int get_smtp_reply_lines(connection_handle conn, reply_line_visitor visit,
                         void* context) {
  char line[reply_line_size];
  for (;;) {
    size_t length = 0;
    int status = read_reply_line(conn, line, &length);
    if (status != 0) {
      print_gensock_error("gensock_getchar", status);
      return -1;
    }
    if (visit != nullptr) {
      size_t text_length = length;
      while (text_length > 0 && (line[text_length - 1] == '\n' ||
                                 line[text_length - 1] == '\r')) {
        --text_length;
      }
      visit(line, text_length, context);
    }
    // "250-" marks a line with more to follow; only the last line's code
    // counts (RFC 5321, section 4.2.1).
    if (length < 4 || line[3] != '-') {
      return reply_code_of(line);
    }
  }
}

int put_smtp_line(connection_handle conn, const char* line, uint32_t length) {
  int status = gensock_entries.put_data(conn, line, length);
  if (status != 0) {
    print_gensock_error("gensock_put_data", status);
    return -1;
  }
  return 0;
}
