#include "smtp/transmit.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "smtp/reply.h"
#include "smtp/session.h"
#include "socket/gensock.h"

namespace {

// Hands `length` bytes to the send buffer; pieces stay below the entry's
// 32-bit length.
int put_buffered(smtp_session* session, const char* data, size_t length) {
  constexpr size_t piece_limit = size_t{1} << 30;
  while (length > 0) {
    size_t piece = length < piece_limit ? length : piece_limit;
    int status = session->entries->put_data_buffered(
        session->conn, data, static_cast<uint32_t>(piece));
    if (status != 0) {
      return status;
    }
    data += piece;
    length -= piece;
  }
  return 0;
}

// The first CR or LF in [p, end), or `end`. Where the compiler offers SSE2
// (every x86-64 build), 16 bytes are compared at a time; elsewhere eight,
// in a 64-bit word: a byte equal to CR or LF makes a zero byte in one of
// the two XORs, and the subtraction sets the high bit of such a byte (the
// test never fires without one).
const char* find_line_break(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr16 = _mm_set1_epi8('\r');
  const __m128i lf16 = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr16), _mm_cmpeq_epi8(bytes, lf16)));
    if (found != 0) {
      return p + __builtin_ctz(static_cast<unsigned>(found));
    }
    p += 16;
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101u;
  constexpr uint64_t highs = 0x8080808080808080u;
  while (end - p >= 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    uint64_t cr = word ^ (ones * '\r');
    uint64_t lf = word ^ (ones * '\n');
    if ((((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & highs) {
      break;
    }
    p += 8;
  }
  while (p < end && *p != '\r' && *p != '\n') {
    ++p;
  }
  return p;
}

// The walk over a text that arrives in pieces. Bytes that go out unchanged
// are handed on as runs; the walk cuts a run only where the wire must
// differ from the text: a byte dropped or a byte added. `last_` is the last
// byte that went out on the wire ('\0' before the first), so every rule
// looks at what the server sees; it and the CRs held back near the header
// end are all that carries from one piece to the next.
class text_walk {
 public:
  text_walk(smtp_session* session, uint64_t header_end)
      : session_(session), header_end_(header_end) {}

  // Walks the next `length` bytes of the text. Returns 0 or the status of
  // the first failed send, after which nothing more may be fed.
  int feed(const char* data, size_t length);

  // Ends the text: sends what is held back and the end-of-data line.
  int finish();

 private:
  int put(const char* data, size_t length) {
    return put_buffered(session_, data, length);
  }
  int cr_as_usual();
  int resolve_held(const char** p);

  smtp_session* session_;
  uint64_t header_end_;
  uint64_t offset_ = 0;  // where in the text the next piece begins
  char last_ = '\0';
  // CRs held back before the header end until the next two bytes of the
  // text show whether they are CR CR LF: 0, 1 (one CR) or 2 (two CRs).
  int held_ = 0;
  uint64_t held_at_ = 0;  // where the first held CR stands in the text
};

// A CR away from the header rule: a run of CRs goes out as one.
int text_walk::cr_as_usual() {
  if (last_ == '\r') {
    return 0;
  }
  last_ = '\r';
  return put("\r", 1);
}

// Takes bytes at `*p` until the held CRs are decided; leaves `*p` at the
// first byte that is still to be walked as usual.
int text_walk::resolve_held(const char** p) {
  char c = **p;
  if (held_ == 1) {
    if (c == '\r') {
      held_ = 2;
      ++*p;
      return 0;
    }
    held_ = 0;
    return cr_as_usual();
  }
  // Two CRs held.
  if (c == '\n') {
    // CR CR LF before the header end joins two header lines: nothing goes
    // out, so `last_` stays what the wire last carried.
    held_ = 0;
    ++*p;
    return 0;
  }
  int status = cr_as_usual();
  uint64_t second = held_at_ + 1;
  if (status == 0 && c == '\r' && second < header_end_) {
    // The second CR and this one may yet begin a CR CR LF.
    held_at_ = second;
    ++*p;
    return 0;
  }
  held_ = 0;
  if (status == 0) {
    status = cr_as_usual();
  }
  return status;
}

int text_walk::feed(const char* data, size_t length) {
  const char* p = data;
  const char* end = data + length;
  const char* run = p;  // [run, p) goes out unchanged
  int status = 0;
  while (p < end && status == 0) {
    if (held_ > 0) {
      status = resolve_held(&p);
      run = p;
      continue;
    }
    char c = *p;
    if (c == '\r') {
      uint64_t at = offset_ + static_cast<uint64_t>(p - data);
      if (at < header_end_) {
        status = put(run, static_cast<size_t>(p - run));
        held_ = 1;
        held_at_ = at;
        run = ++p;
      } else if (last_ == '\r') {
        // A run of CRs goes out as one.
        status = put(run, static_cast<size_t>(p - run));
        run = ++p;
      } else {
        last_ = '\r';
        ++p;
      }
    } else if (c == '\n') {
      // RFC 5321, section 2.3.8: CR and LF only ever travel together, so a
      // bare LF gets its CR.
      if (last_ != '\r') {
        status = put(run, static_cast<size_t>(p - run));
        if (status == 0) {
          status = put("\r", 1);
        }
        run = p;
      }
      last_ = '\n';
      ++p;
    } else {
      // A CR not followed by LF still ends a line on many servers; it gets
      // its LF, and the line after it then starts as any other.
      const char* added = "";
      if (last_ == '\r') {
        added = "\n";
        last_ = '\n';
      }
      // A "." opening a line would end the text early; the server removes
      // the added one (RFC 5321, section 4.5.2).
      if (c == '.' && last_ == '\n') {
        added = added[0] != '\0' ? "\n." : ".";
      }
      if (added[0] != '\0') {
        status = put(run, static_cast<size_t>(p - run));
        if (status == 0) {
          status = put(added, strlen(added));
        }
        run = p;
      }
      // Up to the next line end nothing is added or dropped, so the rest
      // of the line joins the run without a look at each byte.
      p = find_line_break(p + 1, end);
      last_ = p[-1];
    }
  }
  if (status == 0) {
    status = put(run, static_cast<size_t>(p - run));
  }
  offset_ += length;
  return status;
}

int text_walk::finish() {
  int status = 0;
  // The text ended before the held CRs were decided: they are no CR CR LF.
  for (; held_ > 0 && status == 0; --held_) {
    status = cr_as_usual();
  }
  if (status != 0) {
    return status;
  }
  // The text went out ending in CR LF, in a CR still owed its LF, or in
  // neither; the end-of-data line completes it (RFC 5321, section 4.1.1.4).
  const char* end_of_data = "\r\n.\r\n";
  if (last_ == '\n') {
    end_of_data = ".\r\n";
  } else if (last_ == '\r') {
    end_of_data = "\n.\r\n";
  }
  return put(end_of_data, strlen(end_of_data));
}

// The text and its end-of-data line, left in the send buffer.
int transmit_unflushed(smtp_session* session, const text_source& source) {
  text_walk walk(session, source.header_end);
  for (;;) {
    const char* data = nullptr;
    size_t length = 0;
    if (source.next_piece(source.context, &data, &length) != 0) {
      return text_source_failed;
    }
    if (length == 0) {
      break;
    }
    int status = walk.feed(data, length);
    if (status != 0) {
      return status;
    }
  }
  return walk.finish();
}

}  // namespace

int transmit_text(smtp_session* session, const text_source& source) {
  int status = transmit_unflushed(session, source);
  if (status != 0) {
    return status;
  }
  return session->entries->put_data_flush(session->conn);
}

int send_smtp_text(smtp_session* session, const text_source& source) {
  int status = transmit_unflushed(session, source);
  // QUIT may follow the end of the text in the same write (RFC 2920,
  // section 3.1); its reply is read after the verdict.
  if (status == 0 && session->offered.pipelining &&
      queue_smtp_line(session, "QUIT\r\n", 6) == 0) {
    session->quit_sent = true;
  }
  if (status == 0) {
    status = session->entries->put_data_flush(session->conn);
  }
  // A failed send shows up in the reply read that follows.
  if (status == text_source_failed) {
    // Without its end-of-data line the text is no message: the server
    // throws the transaction away when the connection closes. QUIT now
    // would only be taken as more text.
    close_smtp_socket(session);
    return text_source_failed;
  }
  session->taking_text = false;
  smtp_reply reply;
  if (read_smtp_reply(session, &reply, nullptr, nullptr) == 250) {
    return 0;
  }
  abort_smtp_session(session, "Message not accepted by server", &reply);
  return smtp_failed;
}
