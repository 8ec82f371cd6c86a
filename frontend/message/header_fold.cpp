#include "frontend/message/header_fold.h"

#include <string.h>

static bool starts_with_blank(const std::string& text) {
  return !text.empty() && (text[0] == ' ' || text[0] == '\t');
}

size_t fold_field(const std::string& head,
                  const std::vector<fold_piece>& pieces, size_t width,
                  std::string* out) {
  size_t line = head.size();
  size_t longest = 0;
  bool line_has_piece = false;
  out->append(head);
  for (const fold_piece& piece : pieces) {
    if (piece.breakable && line_has_piece && line + piece.text.size() > width) {
      // Unfolding removes only the CR LF: the blank that follows it keeps
      // the two pieces apart as they were, or as white space allows there.
      bool blank = starts_with_blank(piece.text);
      out->append(blank ? "\r\n" : "\r\n ");
      longest = line + 2 > longest ? line + 2 : longest;
      line = blank ? 0 : 1;
    }
    out->append(piece.text);
    line += piece.text.size();
    line_has_piece = true;
  }
  out->append("\r\n");
  return line + 2 > longest ? line + 2 : longest;
}

// Where the next top-level comma of an address list is, from `p` on: the
// comma, or the end of the text. Quoted strings and comments take a
// backslash escape; comments nest (RFC 5322, sections 3.2.2 and 3.2.4).
static const char* next_list_comma(const char* p) {
  int comment_depth = 0;
  bool quoted = false;
  bool angle = false;
  for (; *p != '\0'; ++p) {
    if ((quoted || comment_depth > 0) && *p == '\\' && p[1] != '\0') {
      ++p;
    } else if (quoted) {
      quoted = *p != '"';
    } else if (comment_depth > 0) {
      comment_depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
    } else if (*p == '"') {
      quoted = true;
    } else if (*p == '(') {
      comment_depth = 1;
    } else if (angle) {
      angle = *p != '>';
    } else if (*p == '<') {
      angle = true;
    } else if (*p == ',') {
      return p;
    }
  }
  return p;
}

std::vector<fold_piece> address_list_pieces(const char* list) {
  std::vector<fold_piece> pieces;
  const char* p = list;
  std::string text = " ";
  bool first = true;
  for (;;) {
    const char* comma = next_list_comma(p);
    const char* end = *comma == ',' ? comma + 1 : comma;
    text.append(p, static_cast<size_t>(end - p));
    bool blank_only = strspn(text.c_str(), " \t") == text.size();
    pieces.push_back({text, !first && !blank_only});
    if (*comma == '\0') {
      return pieces;
    }
    p = end;
    text.clear();
    first = false;
  }
}
