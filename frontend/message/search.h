#ifndef FRONTEND_MESSAGE_SEARCH_H
#define FRONTEND_MESSAGE_SEARCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Looks for a text in a stream that arrives in pieces: a match that
// straddles the boundary between two pieces is found too.
class text_search {
 public:
  // Looks for `pattern`, which must not be empty.
  explicit text_search(std::string pattern);

  // Looks in the next `length` bytes of the stream, unless a match was
  // found already. Returns found().
  bool feed(const char* data, size_t length);

  // True once a match was found.
  bool found() const { return found_; }

  // Where the first match begins, in bytes from the start of the stream;
  // valid once found().
  uint64_t found_at() const { return found_at_; }

 private:
  std::string pattern_;
  std::string tail_;     // the last bytes fed, fewer than the pattern's
  uint64_t offset_ = 0;  // bytes fed so far
  bool found_ = false;
  uint64_t found_at_ = 0;
};

#endif  // FRONTEND_MESSAGE_SEARCH_H
