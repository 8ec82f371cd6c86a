/*
 * Passes a session's dialogue to its watcher as it happens. Sent data, notes and the TLS summary
 * all go through trace_line, which alone calls `show`. The text points into the sender's data or a
 * local buffer, so it must be used during the call.
 */
#include "smtp/trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void trace_line(const smtp_session& session, trace_kind kind, const char* text,
                size_t length) {
  if (session.trace != nullptr) {
    session.trace->show(kind, text, length, session.trace->context);
  }
}

void trace_sent(const smtp_session& session, const char* data, size_t length) {
  if (session.trace == nullptr) {
    return;
  }
  if (session.secret_shown != nullptr) {
    trace_line(session, trace_kind::client, session.secret_shown,
               strlen(session.secret_shown));
    return;
  }
  const char* end = data + length;
  while (data < end) {
    const char* line_end = data;
    // A lone CR or LF ends no line: "A\nB\r\n" is one line, "A\nB". Testing `line_end + 1` first
    // keeps a final CR from reading past the data.
    while (line_end < end && !(line_end + 1 < end && line_end[0] == '\r' &&
                               line_end[1] == '\n')) {
      ++line_end;
    }
    trace_line(session, trace_kind::client, data,
               static_cast<size_t>(line_end - data));
    data = line_end < end ? line_end + 2 : end;
  }
}

void trace_note(const smtp_session& session, const char* format, ...) {
  if (session.trace == nullptr) {
    return;
  }
  char note[1024];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(note, sizeof note, format, arguments);
  va_end(arguments);
  if (length < 0) {
    return;
  }
  // vsnprintf returns the untruncated length: a 2000-byte note is handed over as the 1023 bytes
  // that fit.
  size_t used = static_cast<size_t>(length) < sizeof note
                    ? static_cast<size_t>(length)
                    : sizeof note - 1;
  trace_line(session, trace_kind::note, note, used);
}

void trace_tls(const smtp_session& session) {
  const tls_details& tls = session.tls;
  trace_note(session, "TLS: %s, cipher %s", tls.protocol, tls.cipher);
  // Without a subject, issuer and expiry are left out too.
  if (tls.subject[0] != '\0') {
    trace_note(session, "certificate subject: %s", tls.subject);
    trace_note(session, "certificate issuer: %s", tls.issuer);
    trace_note(session, "certificate valid until: %s", tls.expires);
  }
}
