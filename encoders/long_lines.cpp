#include "encoders/long_lines.h"

namespace {

bool ends_line(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// The current line may take `room` more bytes. Of the next `room` bytes only
// the part after the last line end in them matters: it is the current line
// from then on. Found by looking back from the window's end, which for
// mail-like text costs the length of one line, not of the window; no line
// end in the window makes the line too long.
void long_line_watch::feed(const char* data, size_t length) {
  const char* p = data;
  const char* end = data + length;
  while (p < end && !long_line_) {
    uint64_t room = mail_line_limit + 1 - run_;
    size_t left = static_cast<size_t>(end - p);
    size_t window = room < left ? static_cast<size_t>(room) : left;
    const char* window_end = p + window;
    const char* q = window_end;
    while (q > p && !ends_line(q[-1])) {
      --q;
    }
    if (q == p) {
      run_ += window;
      long_line_ = run_ > mail_line_limit;
    } else {
      run_ = static_cast<uint64_t>(window_end - q);
    }
    p = window_end;
  }
}
