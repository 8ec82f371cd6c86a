#include "smtp/transmit.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "smtp/reply.h"
#include "smtp/session.h"
#include "socket/gensock.h"

namespace {

// Hands `length` bytes to the send buffer; pieces stay below the entry's
// 32-bit length.
int put_buffered(connection_handle handle, const char* data, size_t length) {
  constexpr size_t piece_limit = size_t{1} << 30;
  while (length > 0) {
    size_t piece = length < piece_limit ? length : piece_limit;
    int status = gensock_entries.put_data_buffered(
        handle, data, static_cast<uint32_t>(piece));
    if (status != 0) {
      return status;
    }
    data += piece;
    length -= piece;
  }
  return 0;
}

// The walk gathers bytes that go out unchanged into one pending run and hands
// it on only where the wire must differ from the text: a byte dropped or a
// byte added. `last` is the last byte that goes out on the wire ('\0' before
// the first), so every rule below looks at what the server sees.
class text_walk {
 public:
  text_walk(connection_handle handle, const char* run)
      : handle_(handle), run_(run) {}

  // Sends the pending run up to `end` and any `added` bytes after it; the
  // next run starts at `next`.
  int cut(const char* end, const char* added, const char* next) {
    int status = put_buffered(handle_, run_, end - run_);
    if (status == 0 && added[0] != '\0') {
      status = put_buffered(handle_, added, strlen(added));
    }
    run_ = next;
    return status;
  }

  int finish(const char* end) {
    return put_buffered(handle_, run_, end - run_);
  }

 private:
  connection_handle handle_;
  const char* run_;
};

// Before the header end, CR CR LF is dropped whole: it joins two header
// lines into one.
bool dropped_in_header(const char* p, const char* header_end) {
  return p < header_end && p[1] == '\r' && p[2] == '\n';
}

// Walks the text up to its terminating NUL; the end is found on the way,
// not by a search of its own over a text that may hold a large body.
int walk_text(connection_handle handle, const char* text, char* out_last) {
  // The header rule applies only before the first empty line; a text
  // without one has no header end.
  const char* header_end = strstr(text, "\r\n\r\n");
  if (header_end == nullptr) {
    header_end = text;
  }
  text_walk walk(handle, text);
  char last = '\0';
  int status = 0;
  const char* p = text;
  for (; *p != '\0' && status == 0; ++p) {
    char c = *p;
    if (c == '\r') {
      if (dropped_in_header(p, header_end)) {
        // Nothing goes out, so `last` stays what the wire last carried.
        status = walk.cut(p, "", p + 3);
        p += 2;
      } else if (last == '\r') {
        // A run of CRs goes out as one.
        status = walk.cut(p, "", p + 1);
      } else {
        last = '\r';
      }
    } else if (c == '\n') {
      // RFC 5321, section 2.3.8: CR and LF only ever travel together, so a
      // bare LF gets its CR.
      if (last != '\r') {
        status = walk.cut(p, "\r", p);
      }
      last = '\n';
    } else {
      // A CR not followed by LF still ends a line on many servers; it gets
      // its LF, and the line after it then starts as any other.
      const char* added = "";
      if (last == '\r') {
        added = "\n";
        last = '\n';
      }
      // A "." opening a line would end the text early; the server removes
      // the added one (RFC 5321, section 4.5.2).
      if (c == '.' && last == '\n') {
        added = added[0] != '\0' ? "\n." : ".";
      }
      if (added[0] != '\0') {
        status = walk.cut(p, added, p);
      }
      last = c;
      // Up to the next line end nothing is added or dropped, so the rest
      // of the line joins the pending run without a look at each byte.
      size_t rest = strcspn(p + 1, "\r\n");
      if (rest > 0) {
        p += rest;
        last = *p;
      }
    }
  }
  if (status == 0) {
    status = walk.finish(p);
  }
  *out_last = last;
  return status;
}

}  // namespace

int transmit_message(connection_handle handle, const char* text) {
  char last = '\0';
  int status = walk_text(handle, text, &last);
  if (status != 0) {
    return status;
  }
  // The text went out ending in CR LF, in a CR still owed its LF, or in
  // neither; the end-of-data line completes it (RFC 5321, section 4.1.1.4).
  const char* end_of_data = "\r\n.\r\n";
  if (last == '\n') {
    end_of_data = ".\r\n";
  } else if (last == '\r') {
    end_of_data = "\n.\r\n";
  }
  status = put_buffered(handle, end_of_data, strlen(end_of_data));
  if (status != 0) {
    return status;
  }
  return gensock_entries.put_data_flush(handle);
}

int send_smtp_message(smtp_session* session, const char* text) {
  // A failed send shows up in the reply read that follows.
  transmit_message(session->conn, text);
  smtp_reply reply;
  if (read_smtp_reply(session->conn, &reply, nullptr, nullptr) == 250) {
    return 0;
  }
  abort_smtp_session(session, "Message not accepted by server", &reply);
  return -1;
}
