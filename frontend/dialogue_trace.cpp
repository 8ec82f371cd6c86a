#include "frontend/dialogue_trace.h"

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
  // The composed block ends its lines in CR LF, as a batch of commands does.
  trace_sent(session, header, length);
  trace_note(session, "the body text is not shown");
}
