#ifndef ENCODERS_LONG_LINES_H
#define ENCODERS_LONG_LINES_H

#include <stddef.h>
#include <stdint.h>

// A line of mail holds at most 998 octets before its CR LF (RFC 5322,
// section 2.1.1); servers refuse or cut longer ones.
constexpr size_t mail_line_limit = 998;

// Watches a plain text, fed a piece at a time, for a line longer than
// mail_line_limit. A line ends where the text goes out with a line end: at
// CR or LF. Looks at a few bytes of each line end rather than at every byte
// of the text.
struct long_line_watch {
  // Looks at the next `length` bytes of the text.
  void feed(const char* data, size_t length);
  // The text has ended; its last line may have no line end.
  bool found() const { return long_line_ || run_ > mail_line_limit; }

 private:
  uint64_t run_ = 0;  // bytes of the current line so far
  bool long_line_ = false;
};

#endif  // ENCODERS_LONG_LINES_H
