// Arbitrary header text through the RFC 2047 encoder. Input: one byte
// choosing the charset and the word limit, then the text. Each word is
// read back here (RFC 2047, section 4) and the words together must give the
// text; each holds at most its limit, only the characters its form allows,
// and under UTF-8 no part of a character cut off from the rest.

#include <stddef.h>
#include <stdint.h>
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "encoders/encoded_word.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const charsets[] = {"utf-8", "UTF8", "iso-8859-1", "windows-1252"};
const size_t limits[] = {75, 66, 40, 30};

int hex_value(char c) {
  const char* digits = "0123456789ABCDEF";
  const char* at = strchr(digits, c);
  return c != '\0' && at != nullptr ? static_cast<int>(at - digits) : -1;
}

int base64_value(char c) {
  const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char* at = strchr(alphabet, c);
  return c != '\0' && at != nullptr ? static_cast<int>(at - alphabet) : -1;
}

// A Q text: only letters, digits, "!*+-/", "_" and "=XX" in upper case hex.
bool decode_q(const std::string& in, std::string* out) {
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '_') {
      *out += ' ';
    } else if (c == '=') {
      if (i + 2 >= in.size()) {
        return false;
      }
      int high = hex_value(in[i + 1]);
      int low = hex_value(in[i + 2]);
      if (high < 0 || low < 0) {
        return false;
      }
      *out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (isalnum(static_cast<unsigned char>(c)) ||
               strchr("!*+-/", c) != nullptr) {
      *out += c;
    } else {
      return false;
    }
  }
  return true;
}

// A B text: whole groups of 4, padding only at its end.
bool decode_b(const std::string& in, std::string* out) {
  if (in.size() % 4 != 0) {
    return false;
  }
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = base64_value(c)) < 0) {
        return false;
      }
    }
    uint32_t bits =
        static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    *out += static_cast<char>(bits >> 16);
    if (pad < 2) {
      *out += static_cast<char>((bits >> 8) & 0xFF);
    }
    if (pad < 1) {
      *out += static_cast<char>(bits & 0xFF);
    }
  }
  return true;
}

// Well-formed UTF-8 (RFC 3629, section 4): the lead byte gives the length
// and the range of the second byte.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80   ? 1
               : c < 0xC2 ? 0
               : c < 0xE0 ? 2
               : c < 0xF0 ? 3
               : c < 0xF5 ? 4
                          : 0;
    if (n == 0 || i + n > s.size()) {
      return false;
    }
    unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    for (size_t k = 1; k < n; ++k) {
      unsigned char next = static_cast<unsigned char>(s[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const char* charset = charsets[data[0] & 3];
  size_t limit = limits[(data[0] >> 2) & 3];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> words =
      encode_words(text.data(), text.size(), charset, limit);
  fuzz_check(text.empty() == words.empty(), "words for no text, or none");
  std::string head = std::string("=?") + charset + "?";
  std::string decoded;
  // Under UTF-8, a text of whole characters gives words of whole ones.
  bool whole = (charset[1] == 't' || charset[1] == 'T') && valid_utf8(text);
  for (const std::string& word : words) {
    fuzz_check(word.size() <= limit, "a word over its limit");
    fuzz_check(word.compare(0, head.size(), head) == 0 &&
                   word.size() >= head.size() + 4 &&
                   word.compare(word.size() - 2, 2, "?=") == 0,
               "a word not framed as =?charset?X?...?=");
    char form = word[head.size()];
    fuzz_check((form == 'Q' || form == 'B') && word[head.size() + 1] == '?',
               "a word of no known form");
    std::string inner =
        word.substr(head.size() + 2, word.size() - head.size() - 4);
    std::string bytes;
    bool ok = form == 'Q' ? decode_q(inner, &bytes) : decode_b(inner, &bytes);
    fuzz_check(ok && !bytes.empty(), "a word that does not decode");
    fuzz_check(!whole || valid_utf8(bytes),
               "a UTF-8 character cut between two words");
    decoded += bytes;
  }
  fuzz_check(decoded == text, "the words do not give the text back");
  return 0;
}
