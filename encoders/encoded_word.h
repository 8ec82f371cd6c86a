#ifndef ENCODERS_ENCODED_WORD_H
#define ENCODERS_ENCODED_WORD_H

#include <stddef.h>

#include <string>
#include <vector>

// The longest encoded word RFC 2047 allows (section 2).
constexpr size_t encoded_word_limit = 75;

// The `length` bytes at `text` as RFC 2047 encoded words in the charset
// named `charset`: "=?charset?Q?...?=" or "=?charset?B?...?=", whichever
// form gives fewer characters for the whole text, each word at most
// `word_limit` characters (at most encoded_word_limit). The Q form writes
// letters, digits and "!*+-/" as they are, a space as "_" and every other
// byte as "=XX", so its words may stand in a phrase, a comment or
// unstructured text alike (section 5). When `charset` names UTF-8, no word
// splits a well-formed UTF-8 character. The words joined by a space decode
// to the text; none when the text is empty. `charset` must leave room for
// one character in a word: 7 + its length + 12 <= `word_limit`.
std::vector<std::string> encode_words(const char* text, size_t length,
                                      const char* charset, size_t word_limit);

#endif  // ENCODERS_ENCODED_WORD_H
