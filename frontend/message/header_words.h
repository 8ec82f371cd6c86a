#ifndef FRONTEND_MESSAGE_HEADER_WORDS_H
#define FRONTEND_MESSAGE_HEADER_WORDS_H

#include <stddef.h>

#include <vector>

#include "frontend/message/header_fold.h"

// Header values with bytes above 127, written as RFC 2047 encoded words so
// that they travel as ASCII and every reader shows them in their charset.

// The longest encoded word written: with the longest field name before it
// ("Reply-to: ") a line holding it keeps to 76 characters (RFC 2047,
// section 2).
constexpr size_t header_word_limit = 66;

// The width a field holding encoded words is folded to.
constexpr size_t encoded_fold_width = 76;

// True when `text` holds a byte above 127.
bool holds_eight_bit(const char* text);

// The unstructured value `text` (a Subject) whole as encoded words in
// `charset`, as pieces for fold_field: " " and the first word, then each
// further word with a space before it, breakable.
std::vector<fold_piece> encoded_text_pieces(const char* text,
                                            const char* charset);

// The address list `list` (a -t, -c, -i or -replyto text as typed) with
// each display name and each comment that holds bytes above 127 written as
// encoded words in `charset` (a quoted display name without its quotes and
// escapes), the rest as typed, as pieces for fold_field cut where white
// space stands; the pieces joined begin with " ". Returns 0 with `*out`
// filled, or 1 when an address itself (the part in "<...>", or one without
// them) holds a byte above 127: that needs SMTPUTF8. With `utf8_addresses`
// such an address is written as it is (RFC 6532, section 3.2) instead.
int encoded_address_pieces(const char* list, const char* charset,
                           std::vector<fold_piece>* out,
                           bool utf8_addresses = false);

// 1 when an address of the list `list`, outside its display names and
// comments, holds a byte above 127; else 0.
int check_address_bytes(const char* list);

#endif  // FRONTEND_MESSAGE_HEADER_WORDS_H
