#include "smtp/transmit.h"

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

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

  // A walk for BDAT chunks: what goes on the wire is appended to
  // `*chunk`, and no dot is doubled (RFC 3030, section 2: the chunk's
  // length, not a line, ends it).
  text_walk(std::string* chunk, uint64_t header_end)
      : header_end_(header_end), chunk_(chunk) {}

  // Walks the next `length` bytes of the text. Returns 0 or the status of
  // the first failed send, after which nothing more may be fed.
  int feed(const char* data, size_t length);

  // Ends the text: sends what is held back and the end-of-data line.
  int finish();

  // Ends the text of BDAT chunks: what is held back, and a line end after
  // a last line without one, as the end-of-data line would add.
  void finish_chunks();

 private:
  int put(const char* data, size_t length) {
    if (chunk_ != nullptr) {
      chunk_->append(data, length);
      return 0;
    }
    return put_buffered(session_, data, length);
  }
  int put_held();
  int cr_as_usual();
  int resolve_held(const char** p);

  smtp_session* session_ = nullptr;
  uint64_t header_end_;
  std::string* chunk_ = nullptr;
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
      if (c == '.' && last_ == '\n' && chunk_ == nullptr) {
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

// The text ended before the held CRs were decided: they are no CR CR LF.
int text_walk::put_held() {
  int status = 0;
  for (; held_ > 0 && status == 0; --held_) {
    status = cr_as_usual();
  }
  return status;
}

void text_walk::finish_chunks() {
  put_held();
  if (last_ == '\r') {
    put("\n", 1);
  } else if (last_ != '\n' && last_ != '\0') {
    put("\r\n", 2);
  }
}

int text_walk::finish() {
  int status = put_held();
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

// Hands each piece of the source's text to `take(data, length)` in turn,
// until the text ends or `take` returns a status other than 0. Returns 0,
// that status, or text_source_failed.
template <typename Take>
int take_pieces(const text_source& source, Take take) {
  for (;;) {
    const char* data = nullptr;
    size_t length = 0;
    if (source.next_piece(source.context, &data, &length) != 0) {
      return text_source_failed;
    }
    if (length == 0) {
      return 0;
    }
    int status = take(data, length);
    if (status != 0) {
      return status;
    }
  }
}

// The text and its end-of-data line, left in the send buffer.
int transmit_unflushed(smtp_session* session, const text_source& source) {
  text_walk walk(session, source.header_end);
  int status = take_pieces(source, [&walk](const char* data, size_t length) {
    return walk.feed(data, length);
  });
  return status != 0 ? status : walk.finish();
}

const char text_refused[] = "Message not accepted by server";

// The text goes out in BDAT chunks of at least this many bytes (the last
// one may be shorter): the chunk lines cost nothing beside them, and what
// is held stays bounded by this and one piece of the text.
constexpr size_t bdat_chunk_size = 64 * 1024;

// Queues `*chunk` as one BDAT chunk, the last one with LAST, with its reply
// noted as due, and empties it.
int queue_chunk(smtp_session* session, std::string* chunk, bool last) {
  char line[64];
  int length =
      snprintf(line, sizeof line, "BDAT %" PRIu64 "%s\r\n",
               static_cast<uint64_t>(chunk->size()), last ? " LAST" : "");
  int status = queue_smtp_command(session, line, static_cast<uint32_t>(length),
                                  250, text_refused);
  if (status == 0) {
    status = put_buffered(session, chunk->data(), chunk->size());
  }
  chunk->clear();
  return status;
}

// Sends the text in BDAT chunks behind the MAIL and RCPT lines queued for
// them, QUIT with the last one, and reads the replies as it goes: after
// each chunk, all but the newest one's, which came back while it was sent
// (a client that reads none would at last stall a server whose replies
// fill the connection). Returns 0 when every reply was as needed; the
// status of a failed send; text_source_failed; or smtp_failed with the
// fault in `*out_refusal` and `*out_reply`, all that was owed read.
int send_chunks(smtp_session* session, const text_source& source,
                std::string* out_refusal, smtp_reply* out_reply) {
  std::string chunk;
  text_walk walk(&chunk, source.header_end);
  int status = take_pieces(source, [&](const char* data, size_t length) {
    walk.feed(data, length);
    if (chunk.size() < bdat_chunk_size) {
      return 0;
    }
    int sent = queue_chunk(session, &chunk, false);
    if (sent == 0) {
      sent = session->entries->put_data_flush(session->conn);
    }
    if (sent != 0) {
      return sent;
    }
    return read_due_replies(session, 1, out_refusal, out_reply, nullptr) == 0
               ? 0
               : smtp_failed;
  });
  if (status != 0) {
    return status;
  }
  walk.finish_chunks();
  status = queue_chunk(session, &chunk, true);
  if (status == 0 && queue_smtp_line(session, "QUIT\r\n", 6) == 0) {
    session->quit_sent = true;
  }
  if (status == 0) {
    status = session->entries->put_data_flush(session->conn);
  }
  if (status != 0) {
    return status;
  }
  if (read_due_replies(session, 0, out_refusal, out_reply, nullptr) != 0) {
    return smtp_failed;
  }
  return 0;
}

// The text in BDAT chunks, and the verdict: as send_smtp_text.
int send_text_in_chunks(smtp_session* session, const text_source& source) {
  std::string refusal;
  smtp_reply reply;
  int status = send_chunks(session, source, &refusal, &reply);
  if (status == text_source_failed) {
    // Without its LAST chunk the text is no message: the server throws
    // the transaction away when the connection closes.
    close_smtp_socket(session);
    return text_source_failed;
  }
  // A failed send shows up in the replies still owed.
  if (status != 0 && status != smtp_failed &&
      read_due_replies(session, 0, &refusal, &reply, nullptr) == 0) {
    refusal = text_refused;
    reply = smtp_reply();
  }
  if (status == 0) {
    return 0;
  }
  abort_smtp_session(session, refusal.c_str(), &reply);
  return smtp_failed;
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
  if (session->chunking) {
    return send_text_in_chunks(session, source);
  }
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
