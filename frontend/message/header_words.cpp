#include "frontend/message/header_words.h"

#include <string.h>

#include <string>

#include "encoders/encoded_word.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words joined by single spaces.
std::string joined_words(const std::string& text, const char* charset) {
  std::vector<std::string> words =
      encode_words(text.data(), text.size(), charset, header_word_limit);
  std::string out;
  for (const std::string& word : words) {
    out += out.empty() ? "" : " ";
    out += word;
  }
  return out;
}

// Where the quoted string that opens at `p` ends: past its closing quote,
// or at the end of the text.
const char* skip_quoted(const char* p) {
  for (++p; *p != '\0' && *p != '"'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      ++p;
    }
  }
  return *p == '"' ? p + 1 : p;
}

// Where the comment that opens at `p` ends: past its closing parenthesis
// (comments nest), or at the end of the text. Its content, escapes
// removed, goes to `*content`.
const char* skip_comment(const char* p, std::string* content) {
  int depth = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      *content += *++p;
      continue;
    }
    if (*p == '(' && depth++ == 0) {
      continue;
    }
    if (*p == ')' && --depth == 0) {
      return p + 1;
    }
    *content += *p;
  }
  return p;
}

// Copies the `length` bytes at `text` to `*out`, comments holding bytes
// above 127 rewritten as encoded words. Sets `*eight_bit` when such a byte
// stands outside the comments.
void rewrite_comments(const char* text, size_t length, const char* charset,
                      std::string* out, bool* eight_bit) {
  std::string part(text, length);
  const char* p = part.c_str();
  while (*p != '\0') {
    if (*p == '"') {
      const char* end = skip_quoted(p);
      std::string quoted(p, static_cast<size_t>(end - p));
      *eight_bit = *eight_bit || holds_eight_bit(quoted.c_str());
      *out += quoted;
      p = end;
    } else if (*p == '(') {
      std::string content;
      const char* end = skip_comment(p, &content);
      std::string raw(p, static_cast<size_t>(end - p));
      if (holds_eight_bit(raw.c_str())) {
        *out += "(" + joined_words(content, charset) + ")";
      } else {
        *out += raw;
      }
      p = end;
    } else {
      *eight_bit = *eight_bit || static_cast<unsigned char>(*p) > 127;
      *out += *p++;
    }
  }
}

// Where the first "<" outside quoted strings and comments is in `text`, or
// null.
const char* find_angle(const char* text) {
  const char* p = text;
  while (*p != '\0') {
    if (*p == '"') {
      p = skip_quoted(p);
    } else if (*p == '(') {
      std::string ignored;
      p = skip_comment(p, &ignored);
    } else if (*p == '<') {
      return p;
    } else {
      ++p;
    }
  }
  return nullptr;
}

// The ">" that closes the angle address opening at `angle`, or null. A ">"
// in a quoted local part or a comment closes nothing: taken for the close,
// it would let the rest of the address pass for comments to rewrite.
const char* find_angle_close(const char* angle) {
  const char* p = angle + 1;
  while (*p != '\0' && *p != '>') {
    if (*p == '"') {
      p = skip_quoted(p);
    } else if (*p == '(') {
      std::string ignored;
      p = skip_comment(p, &ignored);
    } else {
      ++p;
    }
  }
  return *p == '>' ? p : nullptr;
}

// The display name as a reader shows it: quoted strings without their
// quotes and escapes, the rest as typed.
std::string phrase_text(const char* p, const char* end) {
  std::string text;
  bool quoted = false;
  for (; p < end; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (quoted && *p == '\\' && p + 1 < end) {
      text += *++p;
    } else {
      text += *p;
    }
  }
  return text;
}

// One address of a list (with the comma after it, if any). Returns 1 when
// the address itself holds a byte above 127.
int rewrite_address(const std::string& element, const char* charset,
                    std::string* out) {
  const char* text = element.c_str();
  const char* angle = find_angle(text);
  bool eight_bit = false;
  if (angle == nullptr) {
    rewrite_comments(text, element.size(), charset, out, &eight_bit);
    return eight_bit ? 1 : 0;
  }
  const char* start = text;
  while (start < angle && is_blank(*start)) {
    ++start;
  }
  const char* end = angle;
  while (end > start && is_blank(end[-1])) {
    --end;
  }
  std::string phrase(start, static_cast<size_t>(end - start));
  if (holds_eight_bit(phrase.c_str())) {
    // An encoded word in a phrase stands apart from the specials around it
    // by white space (RFC 2047, section 5 (3)).
    std::string before(text, static_cast<size_t>(start - text));
    std::string after(end, static_cast<size_t>(angle - end));
    *out += before.empty() ? " " : before;
    *out += joined_words(phrase_text(start, end), charset);
    *out += after.empty() ? " " : after;
  } else {
    rewrite_comments(text, static_cast<size_t>(angle - text), charset, out,
                     &eight_bit);
  }
  const char* close = find_angle_close(angle);
  const char* rest = close != nullptr ? close + 1 : text + element.size();
  std::string address(angle, static_cast<size_t>(rest - angle));
  *out += address;
  eight_bit = eight_bit || holds_eight_bit(address.c_str());
  rewrite_comments(rest, strlen(rest), charset, out, &eight_bit);
  return eight_bit ? 1 : 0;
}

// `text` cut before each run of blanks that follows other text.
std::vector<fold_piece> pieces_at_blanks(const std::string& text) {
  std::vector<fold_piece> pieces;
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    bool starts_run = is_blank(text[i]) && i > 0 && !is_blank(text[i - 1]);
    if (starts_run && !piece.empty()) {
      pieces.push_back({piece, !pieces.empty()});
      piece.clear();
    }
    piece += text[i];
  }
  if (!piece.empty()) {
    pieces.push_back({piece, !pieces.empty()});
  }
  return pieces;
}

}  // namespace

bool holds_eight_bit(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) > 127) {
      return true;
    }
  }
  return false;
}

std::vector<fold_piece> encoded_text_pieces(const char* text,
                                            const char* charset) {
  return pieces_at_blanks(" " + joined_words(text, charset));
}

int encoded_address_pieces(const char* list, const char* charset,
                           std::vector<fold_piece>* out, bool utf8_addresses) {
  std::string text;
  for (const fold_piece& element : address_list_pieces(list)) {
    if (rewrite_address(element.text, charset, &text) != 0 && !utf8_addresses) {
      return 1;
    }
  }
  *out = pieces_at_blanks(text);
  return 0;
}

int check_address_bytes(const char* list) {
  std::vector<fold_piece> ignored;
  return encoded_address_pieces(list, "utf-8", &ignored);
}
