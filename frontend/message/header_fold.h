#ifndef FRONTEND_MESSAGE_HEADER_FOLD_H
#define FRONTEND_MESSAGE_HEADER_FOLD_H

#include <stddef.h>

#include <string>
#include <vector>

// Folding a header field into lines (RFC 5322, section 2.2.3).

// The length a folded line should keep to, its CR LF not counted (RFC 5322,
// section 2.1.1).
constexpr size_t fold_width = 78;

// One piece of a field's text. When `breakable`, a line break may go before
// it: the piece then starts the next line, after a space unless it starts
// with a space or tab itself.
struct fold_piece {
  std::string text;
  bool breakable;
};

// Appends to `*out` the field `head` (the name and its colon, "To:")
// followed by the texts of `pieces`, with CR LF ended lines: a breakable
// piece that would take its line past `width` characters goes on a line of
// its own, so a piece longer than `width` stays whole on its line. Returns
// the length of the longest line written, its CR LF included.
size_t fold_field(const std::string& head,
                  const std::vector<fold_piece>& pieces, size_t width,
                  std::string* out);

// Cuts the address list `list` (a To or Cc text as typed) into pieces for
// fold_field: the first is a space and the first address with its comma,
// each further one the text after a comma up to and including the next.
// Commas inside a quoted string, a comment in parentheses or angle brackets
// separate nothing. The pieces joined give " " followed by `list`; a piece
// of white space alone is not breakable.
std::vector<fold_piece> address_list_pieces(const char* list);

#endif  // FRONTEND_MESSAGE_HEADER_FOLD_H
