/*
 * Finds a pattern in a stream by searching each piece twice, first joined to the kept end of the
 * earlier pieces and then alone, so the earliest match wins.
 */
#include "frontend/message/search.h"

#include <string_view>
#include <utility>

text_search::text_search(std::string pattern) : pattern_(std::move(pattern)) {}

bool text_search::feed(const char* data, size_t length) {
  if (found_) {
    return true;
  }
  size_t keep = pattern_.size() - 1;
  // A match that begins in the tail ends in the first bytes of the piece.
  std::string joint = tail_;
  joint.append(data, length < keep ? length : keep);
  size_t at = joint.find(pattern_);
  if (at != std::string::npos) {
    found_ = true;
    // With 10 bytes fed before, a 3-byte tail and a hit at 1, the match begins at 8.
    found_at_ = offset_ - tail_.size() + at;
    return true;
  }
  at = std::string_view(data, length).find(pattern_);
  if (at != std::string_view::npos) {
    found_ = true;
    found_at_ = offset_ + at;
    return true;
  }
  if (length >= keep) {
    tail_.assign(data + length - keep, keep);
  } else if (joint.size() > keep) {
    tail_ = joint.substr(joint.size() - keep);
  } else {
    tail_ = joint;
  }
  offset_ += length;
  return false;
}
