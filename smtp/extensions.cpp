/*
 * Turns the lines of an EHLO reply, one per call, into the fields of an smtp_extensions.
 * note_ehlo_line takes the keyword with a word_walk and passes the same walk on, so SIZE and AUTH
 * read their parameters from where the keyword ended. Flags are only ever set here, so what an
 * earlier line offered stays until the caller resets the struct.
 */
#include "smtp/extensions.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

// Changes ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool same_word(const char* word, size_t length, const char* expected) {
  // Equal lengths keep the loop inside both strings and stop a mere prefix from matching.
  if (length != strlen(expected)) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (lower(word[i]) != lower(expected[i])) {
      return false;
    }
  }
  return true;
}

// Walks the words of `text`, separated by spaces (and, after the keyword,
// by "=" in the older AUTH form).
struct word_walk {
  const char* place;
  const char* end;

  // The word points into the line with no NUL after it, so only its length bounds it.
  bool next(const char** out_word, size_t* out_length) {
    while (place < end && (*place == ' ' || *place == '=')) {
      ++place;
    }
    if (place == end) {
      return false;
    }
    const char* word = place;
    while (place < end && *place != ' ' && *place != '=') {
      ++place;
    }
    *out_word = word;
    *out_length = static_cast<size_t>(place - word);
    return true;
  }
};

void note_mechanism(const char* word, size_t length, smtp_extensions* out) {
  if (same_word(word, length, "PLAIN")) {
    out->auth_plain = true;
  } else if (same_word(word, length, "LOGIN")) {
    out->auth_login = true;
  } else if (same_word(word, length, "XOAUTH2")) {
    out->auth_xoauth2 = true;
  }
}

// "SIZE" alone, or "SIZE <n>" with n in decimal digits.
void note_size(word_walk* walk, smtp_extensions* out) {
  out->size = true;
  const char* word = nullptr;
  size_t length = 0;
  if (!walk->next(&word, &length)) {
    return;
  }
  uint64_t limit = 0;
  for (size_t i = 0; i < length; ++i) {
    // A byte below '0' wraps to a huge unsigned value, so the one test against 9 catches it too.
    unsigned digit = static_cast<unsigned char>(word[i]) - '0';
    // Checked before multiplying: after 1844674407370955161 a 5 still fits, but a 6 would overflow
    // and leaves size_limit untouched.
    if (digit > 9 || limit > (UINT64_MAX - digit) / 10) {
      return;
    }
    limit = limit * 10 + digit;
  }
  out->size_limit = limit;
}

// The keywords that stand alone, with the flag each sets.
struct plain_keyword {
  const char* name;
  bool smtp_extensions::*flag;
};

const plain_keyword plain_keywords[] = {
    {"STARTTLS", &smtp_extensions::starttls},
    {"8BITMIME", &smtp_extensions::eightbitmime},
    {"SMTPUTF8", &smtp_extensions::smtputf8},
    {"PIPELINING", &smtp_extensions::pipelining},
    {"CHUNKING", &smtp_extensions::chunking},
};

}  // namespace

void note_ehlo_line(const char* line, size_t length, bool first,
                    smtp_extensions* out) {
  // The length test comes first so that line[3] exists.
  if (first || length < 4 || memcmp(line, "250", 3) != 0 ||
      (line[3] != '-' && line[3] != ' ')) {
    return;
  }
  word_walk walk = {line + 4, line + length};
  const char* keyword = nullptr;
  size_t keyword_length = 0;
  if (!walk.next(&keyword, &keyword_length)) {
    return;
  }
  for (const plain_keyword& plain : plain_keywords) {
    if (same_word(keyword, keyword_length, plain.name)) {
      out->*plain.flag = true;
      return;
    }
  }
  if (same_word(keyword, keyword_length, "SIZE")) {
    note_size(&walk, out);
    return;
  }
  if (!same_word(keyword, keyword_length, "AUTH")) {
    return;
  }
  const char* word = nullptr;
  size_t word_length = 0;
  // "AUTH PLAIN LOGIN" sets two flags; unknown mechanisms are passed over.
  while (walk.next(&word, &word_length)) {
    note_mechanism(word, word_length, out);
  }
}
