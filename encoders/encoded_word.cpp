#include "encoders/encoded_word.h"

#include <string.h>

#include "encoders/base64.h"
#include "encoders/utf8.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// What a Q word may hold as it stands in a phrase, the strictest of the
// three places an encoded word can go (RFC 2047, section 5 (3)).
bool q_plain(unsigned char c) {
  return is_ascii_alnum(c) || strchr("!*+-/", c) != nullptr;
}

size_t q_length(unsigned char c) { return q_plain(c) || c == ' ' ? 1 : 3; }

void append_q(unsigned char c, std::string* out) {
  if (q_plain(c)) {
    *out += static_cast<char>(c);
  } else if (c == ' ') {
    *out += '_';
  } else {
    *out += '=';
    *out += hex_digits[c >> 4];
    *out += hex_digits[c & 15];
  }
}

bool names_utf8(const char* charset) {
  static const char* const names[] = {"utf-8", "utf8"};
  for (const char* name : names) {
    size_t i = 0;
    while (name[i] != '\0' && charset[i] != '\0' &&
           (charset[i] | 0x20) == name[i]) {
      ++i;
    }
    if (name[i] == '\0' && charset[i] == '\0') {
      return true;
    }
  }
  return false;
}

// The text cut into characters: the byte counts, in order.
std::vector<size_t> characters(const unsigned char* p, size_t length,
                               bool utf8) {
  std::vector<size_t> sizes;
  for (size_t at = 0; at < length;) {
    // A byte that begins no well-formed character goes alone.
    size_t n = utf8 ? utf8_char_length(p + at, length - at) : 1;
    n = n > 0 ? n : 1;
    sizes.push_back(n);
    at += n;
  }
  return sizes;
}

std::string q_word(const std::string& head, const unsigned char* p,
                   size_t count) {
  std::string word = head;
  for (size_t i = 0; i < count; ++i) {
    append_q(p[i], &word);
  }
  return word + "?=";
}

std::string b_word(const std::string& head, const unsigned char* p,
                   size_t count) {
  std::string text(base64_text_size(count), '\0');
  char* end =
      base64_encode_text(reinterpret_cast<const char*>(p), count, &text[0]);
  text.resize(static_cast<size_t>(end - text.data()));
  return head + text + "?=";
}

size_t b_length(size_t bytes) { return 4 * ((bytes + 2) / 3); }

// Fills words of at most `room` encoded characters each with whole
// characters, in the Q form or the B form.
std::vector<std::string> words_of(const unsigned char* p,
                                  const std::vector<size_t>& sizes,
                                  const std::string& head, size_t room,
                                  bool q) {
  std::vector<std::string> words;
  size_t start = 0;  // byte where the word begins
  size_t bytes = 0;  // bytes in the word
  size_t used = 0;   // Q characters in the word
  for (size_t size : sizes) {
    size_t more = 0;
    for (size_t i = 0; i < size; ++i) {
      more += q_length(p[start + bytes + i]);
    }
    bool fits = q ? used + more <= room : b_length(bytes + size) <= room;
    if (!fits && bytes > 0) {
      words.push_back(q ? q_word(head, p + start, bytes)
                        : b_word(head, p + start, bytes));
      start += bytes;
      bytes = 0;
      used = 0;
    }
    bytes += size;
    used += more;
  }
  if (bytes > 0) {
    words.push_back(q ? q_word(head, p + start, bytes)
                      : b_word(head, p + start, bytes));
  }
  return words;
}

size_t total_length(const std::vector<std::string>& words) {
  size_t total = 0;
  for (const std::string& word : words) {
    total += word.size();
  }
  return total;
}

}  // namespace

std::vector<std::string> encode_words(const char* text, size_t length,
                                      const char* charset, size_t word_limit) {
  if (word_limit > encoded_word_limit) {
    word_limit = encoded_word_limit;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  std::vector<size_t> sizes = characters(p, length, names_utf8(charset));
  std::string head = std::string("=?") + charset + "?";
  size_t room = word_limit - head.size() - 4;  // "Q?" and "?="
  std::vector<std::string> q = words_of(p, sizes, head + "Q?", room, true);
  std::vector<std::string> b = words_of(p, sizes, head + "B?", room, false);
  return total_length(b) < total_length(q) ? b : q;
}
