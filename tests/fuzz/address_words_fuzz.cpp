// An arbitrary -t, -c, -i or -replyto value under -charset through the
// refusal check and the header block: display names and comments with
// bytes above 127 go as RFC 2047 encoded words. Input: one byte (bits 0-1:
// the option, bit 2: utf-8 or iso-8859-1), then the value up to the first
// zero byte.
//
// For an accepted value the field is printable ASCII in CR LF lines, each
// encoded word is well formed, names the charset and keeps to 75
// characters, and a reader's view of the field (addresses, display names
// unquoted, comment texts unescaped, encoded words decoded; white space
// between them not counted) is the view of the value as typed, by rules
// written again here.

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/output.h"
#include "frontend/message/header.h"
#include "frontend/settings.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const clock_reading sane_clock = {2026, 12, 16, 3, 13, 47, 33, 1, 60};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int base64_value(char c) {
  const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char* found = c != '\0' ? strchr(alphabet, c) : nullptr;
  return found != nullptr ? static_cast<int>(found - alphabet) : -1;
}

int hex_value(char c) {
  const char* digits = "0123456789ABCDEF";
  const char* found = c != '\0' ? strchr(digits, c) : nullptr;
  return found != nullptr ? static_cast<int>(found - digits) : -1;
}

// The text of one encoded word "=?charset?X?text?=", or a failed check.
std::string decode_word(const std::string& word, const char* charset) {
  fuzz_check(word.size() <= 75, "an encoded word longer than 75 characters");
  std::string head = std::string("=?") + charset + "?";
  fuzz_check(word.compare(0, head.size(), head) == 0,
             "an encoded word without the run's charset");
  char kind = word[head.size()];
  fuzz_check((kind == 'B' || kind == 'Q') && word[head.size() + 1] == '?',
             "an encoded word neither B nor Q");
  std::string text =
      word.substr(head.size() + 2, word.size() - head.size() - 4);
  std::string out;
  if (kind == 'Q') {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        out += ' ';
      } else if (text[i] == '=') {
        int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        fuzz_check(high >= 0 && low >= 0, "a Q word with a bad =XX");
        out += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        fuzz_check(isalnum(static_cast<unsigned char>(text[i])) ||
                       strchr("!*+-/", text[i]) != nullptr,
                   "a Q word with a character a comment or phrase refuses");
        out += text[i];
      }
    }
    return out;
  }
  fuzz_check(text.size() % 4 == 0, "a B word of broken groups");
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = text[i + k] == '=' && i + 4 == text.size() && k >= 2
                 ? -2
                 : base64_value(text[i + k]);
      fuzz_check(v[k] != -1, "a B word outside the alphabet");
    }
    fuzz_check(v[0] >= 0 && v[1] >= 0 && !(v[2] == -2 && v[3] != -2),
               "misplaced padding in a B word");
    out += static_cast<char>(v[0] << 2 | v[1] >> 4);
    if (v[2] >= 0) {
      out += static_cast<char>((v[1] & 15) << 4 | v[2] >> 2);
    }
    if (v[3] >= 0) {
      out += static_cast<char>((v[2] & 3) << 6 | v[3]);
    }
  }
  return out;
}

// `text` with each encoded word decoded and the white space between two
// of them dropped (RFC 2047, section 6.2); with `charset` null, as it is.
std::string decoded(const std::string& text, const char* charset) {
  if (charset == nullptr) {
    return text;
  }
  std::string out;
  size_t pending_blank = 0;  // where blanks after a word began in `out`
  bool after_word = false;
  size_t i = 0;
  while (i < text.size()) {
    // "=?charset?X?text?=": two more "?" before the closing "?=".
    size_t end = std::string::npos;
    if (text.compare(i, 2, "=?") == 0) {
      size_t q1 = text.find('?', i + 2);
      size_t q2 = q1 != std::string::npos ? text.find('?', q1 + 1) : q1;
      end = q2 != std::string::npos ? text.find("?=", q2 + 1) : q2;
    }
    if (end != std::string::npos) {
      if (after_word) {
        out.resize(pending_blank);
      }
      out += decode_word(text.substr(i, end + 2 - i), charset);
      i = end + 2;
      after_word = true;
      pending_blank = out.size();
    } else {
      after_word = after_word && is_blank(text[i]);
      out += text[i++];
    }
  }
  return out;
}

// Past the quoted string opening at `p` (to the end when unclosed).
size_t past_quoted(const std::string& s, size_t p) {
  for (++p; p < s.size() && s[p] != '"'; ++p) {
    if (s[p] == '\\' && p + 1 < s.size()) {
      ++p;
    }
  }
  return p < s.size() ? p + 1 : p;
}

// Past the comment opening at `p`; its text (escapes undone, inner
// brackets kept) into `*text`.
size_t past_comment(const std::string& s, size_t p, std::string* text) {
  int depth = 0;
  for (; p < s.size(); ++p) {
    if (s[p] == '\\' && p + 1 < s.size()) {
      *text += s[++p];
      continue;
    }
    if (s[p] == '(' && depth++ == 0) {
      continue;
    }
    if (s[p] == ')' && --depth == 0) {
      return p + 1;
    }
    *text += s[p];
  }
  return p;
}

// A display name as shown: quotes dropped, escapes inside them undone.
std::string phrase_view(const std::string& s) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (quoted && s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else {
      out += s[i];
    }
  }
  return out;
}

// Outside a display name: comments as "(text)", the rest as written, white
// space dropped.
std::string rest_view(const std::string& s, const char* charset) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      size_t end = past_quoted(s, i);
      out += s.substr(i, end - i);
      i = end;
    } else if (s[i] == '(') {
      std::string text;
      i = past_comment(s, i, &text);
      out += "(" + decoded(text, charset) + ")";
    } else if (is_blank(s[i])) {
      ++i;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The view of one entry: a display name before "<" shown as "N[...]".
std::string entry_view(const std::string& s, const char* charset) {
  size_t i = 0;
  while (i < s.size() && s[i] != '<') {
    std::string ignored;
    i = s[i] == '"'   ? past_quoted(s, i)
        : s[i] == '(' ? past_comment(s, i, &ignored)
                      : i + 1;
  }
  if (i >= s.size()) {
    return rest_view(s, charset);
  }
  std::string phrase = s.substr(0, i);
  phrase.erase(0, std::min(phrase.size(), phrase.find_first_not_of(" \t")));
  phrase.erase(phrase.find_last_not_of(" \t") + 1);
  // The address ends at the first ">" outside quoted strings and comments.
  size_t after = i + 1;
  while (after < s.size() && s[after] != '>') {
    std::string ignored;
    after = s[after] == '"'   ? past_quoted(s, after)
            : s[after] == '(' ? past_comment(s, after, &ignored)
                              : after + 1;
  }
  after = std::min(after + 1, s.size());
  return "N[" + decoded(phrase_view(phrase), charset) + "]" +
         s.substr(i, after - i) + rest_view(s.substr(after), charset);
}

// The view of an address list, entry by entry.
std::string list_view(const std::string& s, const char* charset) {
  std::string out;
  size_t start = 0;
  size_t i = 0;
  bool angle = false;
  while (i <= s.size()) {
    if (i == s.size() || (s[i] == ',' && !angle)) {
      out += entry_view(s.substr(start, i - start), charset) + "|";
      start = ++i;
    } else if (s[i] == '"') {
      i = past_quoted(s, i);
    } else if (s[i] == '(') {
      std::string ignored;
      i = past_comment(s, i, &ignored);
    } else {
      angle = s[i] == '<' ? true : s[i] == '>' ? false : angle;
      ++i;
    }
  }
  return out;
}

// The field `head` ("To:") of the block, unfolded; each line checked.
std::string field(const std::string& block, const std::string& head) {
  size_t start = block.find("\r\n" + head);
  fuzz_check(start != std::string::npos, "the field is missing");
  start += 2 + head.size();
  std::string value;
  for (;;) {
    size_t end = block.find("\r\n", start);
    fuzz_check(end != std::string::npos, "a line without CR LF");
    for (size_t k = start; k < end; ++k) {
      unsigned char c = static_cast<unsigned char>(block[k]);
      fuzz_check(c == '\t' || (c >= 0x20 && c < 0x7F),
                 "a byte other than printable ASCII in the field");
    }
    value.append(block, start, end - start);
    start = end + 2;
    if (start >= block.size() || !is_blank(block[start])) {
      return value;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  int option = data[0] & 3;
  const char* charset = (data[0] & 4) != 0 ? "iso-8859-1" : "utf-8";
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  value = value.substr(0, value.find('\0'));

  set_quiet(true);
  run_settings settings;
  snprintf(settings.sender, sizeof settings.sender, "me@here.example");
  settings.body_file_name = "body.txt";
  settings.to_list = "to@there.example";
  settings.charset = charset;
  static const char* const heads[] = {"To:", "Cc:", "From:", "Reply-to:"};
  switch (option) {
    case 0:
      settings.to_list = value.c_str();
      break;
    case 1:
      settings.cc_list = value.c_str();
      break;
    case 2:
      settings.from_address = value.c_str();
      settings.from_given = true;
      break;
    default:
      settings.reply_to = value.c_str();
      break;
  }
  if (check_header_values(settings) != 0 || (option == 1 && value.empty())) {
    return 0;
  }
  char block[header_block_size];
  size_t length = 0;
  fuzz_check(compose_header_block(settings, body_facts(), sane_clock, block,
                                  &length) == 0,
             "an accepted value's header block was not composed");
  std::string shown = field(std::string(block, length), heads[option]);
  // Text typed to look like an encoded word is shown as typed, so only the
  // view of a value without "=?" (once quotes and escapes are undone) is
  // the view decoded.
  std::string bare;
  for (char c : value) {
    if (c != '"' && c != '\\') {
      bare += c;
    }
  }
  if (bare.find("=?") == std::string::npos) {
    fuzz_check(list_view(shown, charset) == list_view(value, nullptr),
               "a reader's view of the field differs");
  }
  return 0;
}
