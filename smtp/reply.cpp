#include "smtp/reply.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "smtp/trace.h"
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
int read_reply_line(smtp_session* session, char* line, size_t* out_length) {
  size_t used = 0;
  size_t read = 0;
  char c = '\0';
  while (c != '\n') {
    if (read++ == reply_line_limit) {
      return reply_line_too_long;
    }
    int status = session->entries->get_char(session->conn, 0, &c);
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

// Keeps what the session last heard, for the verdict on a failure.
void note_reply(smtp_session* session, const smtp_reply& reply) {
  session->last_reply_code = reply.code;
  printable_reply(reply.last_line, strlen(reply.last_line),
                  session->last_reply_line, sizeof session->last_reply_line);
}

// Notes that the connection failed: what was sent may not have arrived.
void note_lost(smtp_session* session) {
  session->last_reply_code = -1;
  session->last_reply_line[0] = '\0';
}

int read_reply_lines(smtp_session* session, smtp_reply* out,
                     reply_line_handler handler, void* context) {
  char line[reply_line_size];
  for (int lines = 0; lines < reply_lines_limit; ++lines) {
    size_t length = 0;
    int status = read_reply_line(session, line, &length);
    if (status == reply_line_too_long) {
      return -1;
    }
    if (status != 0) {
      print_gensock_error("gensock_getchar", status);
      return -1;
    }
    trace_line(*session, trace_kind::server, line, length);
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

}  // namespace

int read_smtp_reply(smtp_session* session, smtp_reply* out,
                    reply_line_handler handler, void* context) {
  *out = smtp_reply();
  int code = read_reply_lines(session, out, handler, context);
  note_reply(session, *out);
  return code;
}

int get_smtp_reply(smtp_session* session) {
  smtp_reply reply;
  return read_smtp_reply(session, &reply, nullptr, nullptr);
}

void printable_reply(const char* line, size_t length, char* out, size_t size) {
  size_t used = 0;
  for (; used < length && used + 1 < size; ++used) {
    unsigned char c = static_cast<unsigned char>(line[used]);
    out[used] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[used] = '\0';
}

void keep_reply_text(const char* line, size_t length, void* context) {
  printable_reply(line, length, static_cast<char*>(context), reply_text_size);
}

void print_server_reply(const smtp_reply& reply) {
  if (reply.code == -1) {
    return;
  }
  char shown[shown_reply_length + 1];
  printable_reply(reply.last_line, strlen(reply.last_line), shown,
                  sizeof shown);
  say("Server said: %s\n", shown);
}

int put_smtp_line(smtp_session* session, const char* line, uint32_t length) {
  trace_sent(*session, line, length);
  int status = session->entries->put_data(session->conn, line, length);
  if (status != 0) {
    print_gensock_error("gensock_put_data", status);
    note_lost(session);
    return -1;
  }
  return 0;
}

int queue_smtp_line(smtp_session* session, const char* line, uint32_t length) {
  trace_sent(*session, line, length);
  int status = session->entries->put_data_buffered(session->conn, line, length);
  if (status != 0) {
    print_gensock_error("gensock_put_data_buffered", status);
    note_lost(session);
    return -1;
  }
  return 0;
}

int flush_smtp_lines(smtp_session* session) {
  int status = session->entries->put_data_flush(session->conn);
  if (status != 0) {
    print_gensock_error("gensock_put_data_flush", status);
    note_lost(session);
    return -1;
  }
  return 0;
}

int queue_smtp_command(smtp_session* session, const char* line, uint32_t length,
                       int expected, const char* refusal) {
  session->replies_due.push_back({expected, refusal});
  return queue_smtp_line(session, line, length);
}

int read_due_replies(smtp_session* session, size_t keep,
                     std::string* out_refusal, smtp_reply* out_reply,
                     int* out_last_code) {
  std::vector<smtp_due_reply>& due = session->replies_due;
  size_t read = 0;
  bool failed = false;
  while (due.size() - read > (failed ? 0 : keep)) {
    smtp_reply reply;
    int code = read_smtp_reply(session, &reply, nullptr, nullptr);
    if (out_last_code != nullptr) {
      *out_last_code = code;
    }
    if (code != due[read].expected && !failed) {
      failed = true;
      *out_refusal = due[read].refusal;
      *out_reply = reply;
    }
    ++read;
    if (code == -1) {
      // What was owed after it will not come either.
      read = due.size();
    }
  }
  due.erase(due.begin(), due.begin() + static_cast<ptrdiff_t>(read));
  return failed ? -1 : 0;
}

// A failed exchange (the connection lost, timed out or past the deadline)
// and a 4xx reply may pass (RFC 5321, section 4.2.1); any other reply that
// ends a session is the server's word on the message.
// When the client ends the session itself (no reply at fault, and the last
// one was no failure), its own `message` says why, not that reply's line.
static void note_failure(smtp_session* session, const char* message,
                         const smtp_reply* reply) {
  if (reply != nullptr) {
    note_reply(session, *reply);
  }
  int code = session->last_reply_code;
  bool passing = code == -1 || (code >= 400 && code < 500);
  session->failure = passing ? smtp_failure::passing : smtp_failure::refused;
  if (reply == nullptr && message != nullptr && code > 0 && code < 400) {
    printable_reply(message, strlen(message), session->failure_reply,
                    sizeof session->failure_reply);
    return;
  }
  memcpy(session->failure_reply, session->last_reply_line,
         sizeof session->failure_reply);
}

void abort_smtp_session(smtp_session* session, const char* message,
                        const smtp_reply* reply) {
  note_failure(session, message, reply);
  if (message != nullptr) {
    say("%s\n", message);
  }
  if (reply != nullptr) {
    print_server_reply(*reply);
  }
  // Without its end-of-data line the text is no message: the server throws
  // the transaction away when the connection closes (RFC 5321, section
  // 4.1.1.4), and a QUIT would only be taken as more text.
  if (!session->taking_text) {
    if (!session->quit_sent) {
      put_smtp_line(session, "QUIT\r\n", 6);
    }
    get_smtp_reply(session);
  }
  close_smtp_socket(session);
}

int finish_smtp_message(smtp_session* session) {
  int result = 0;
  if (!session->quit_sent) {
    result = put_smtp_line(session, "QUIT\r\n", 6);
  }
  // 221 is what a server should answer, but the message is already
  // delivered: nothing it says now changes the outcome.
  get_smtp_reply(session);
  return result;
}

int close_smtp_socket(smtp_session* session) {
  int status = session->entries->close(session->conn);
  if (status != 0) {
    print_gensock_error("gensock_close", status);
    return -1;
  }
  // The socket layer has destroyed the connection; a stale handle must not
  // reach it again.
  session->conn = nullptr;
  return 0;
}
