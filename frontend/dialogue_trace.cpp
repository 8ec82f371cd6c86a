#include "frontend/dialogue_trace.h"

#include <string.h>

#include <string>

#include "base/output.h"
#include "smtp/reply.h"
#include "smtp/trace.h"

static void print_trace_line(trace_kind kind, const char* text, size_t length,
                             void*) {
  const char* mark = kind == trace_kind::client   ? "C: "
                     : kind == trace_kind::server ? "S: "
                                                  : "* ";
  // A line is shown whole: the longest the client sends is a command line
  // of 1000 bytes at most, a reply line is cut already.
  std::string shown(length + 1, '\0');
  printable_reply(text, length, &shown[0], shown.size());
  tell("%s%s\n", mark, shown.c_str());
}

const smtp_trace* standard_error_trace() {
  static const smtp_trace trace = {print_trace_line, nullptr};
  return &trace;
}

void trace_header_block(const smtp_session& session, const char* header,
                        size_t length) {
  const char* end = header + length;
  while (header < end) {
    const char* line_end =
        static_cast<const char*>(memchr(header, '\n', end - header));
    if (line_end == nullptr) {
      line_end = end;
    }
    size_t line_length = static_cast<size_t>(line_end - header);
    if (line_length > 0 && header[line_length - 1] == '\r') {
      --line_length;
    }
    trace_line(session, trace_kind::client, header, line_length);
    header = line_end < end ? line_end + 1 : end;
  }
  trace_note(session, "the body text is not shown");
}
