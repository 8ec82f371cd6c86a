#ifndef FRONTEND_MESSAGE_HEADER_H
#define FRONTEND_MESSAGE_HEADER_H

#include <stddef.h>

#include <string>

#include "frontend/settings.h"
#include "platform/clock.h"

// The header block holds at most header_block_size - 1 characters, and one
// header line, with its CR LF, at most header_line_size - 1.
constexpr size_t header_block_size = 8192;
constexpr size_t header_line_size = 512;

// What composing a header block or a part's header returns when a line or
// the block would not fit.
constexpr int header_does_not_fit = 1;

// Which header line (or "header block", "part header") did not fit, and
// the most characters it may hold: what a refusal names.
struct header_refusal {
  const char* what = nullptr;
  int limit = 0;
};

// The length of a multipart boundary: "=_" and 32 hex digits.
constexpr size_t boundary_length = 34;

// What the header says about the body that only reading the body tells.
struct body_facts {
  bool eight_bit = false;  // a plain body holds a byte above 127
  // A plain body holds a line longer than mail allows: it goes
  // quoted-printable.
  bool long_lines = false;
  // The server takes no 8-bit text (no 8BITMIME): a plain body that holds
  // 8-bit text goes quoted-printable.
  bool seven_bit_only = false;
  // The multipart boundary (-attach); empty for a message of one part.
  char boundary[boundary_length + 1] = {};
};

// True under -charset utf-8: an address outside ASCII may then go in
// UTF-8, where the server offers SMTPUTF8 (RFC 6531, RFC 6532).
bool takes_utf8_addresses(const run_settings& settings);

// True when, under -charset utf-8, an address of the run (sender, -i, -t,
// -c, -b, -replyto; not a display name or comment) holds UTF-8: the
// message needs a server that offers SMTPUTF8.
bool addresses_need_smtputf8(const run_settings& settings);

// How the body goes out: as the flags chose, or quoted-printable for a
// plain body with a line too long for mail, or with 8-bit text for a
// server that takes none.
body_encoding body_sent_as(const run_settings& settings,
                           const body_facts& facts);

// Refuses, before anything is sent, a run whose header would carry lines
// of the caller's choosing or not fit: a subject, -t or -c text, -i or
// -replyto address, login name, body or attached file name holding CR or
// LF; under -charset an address (not a display name or comment) of -i, -t,
// -c, -b, -replyto or the login name holding a byte above 127; or a header
// line longer than 511 characters with its CR LF, or a header block (or a
// part's header) longer than 8191, as the values and the clock give it
// now. A To or Cc line too long for one line is folded between its
// addresses into lines of at most 78 characters where they allow; only an
// address that alone makes a line longer than 511 is refused. Returns 0,
// or 7 after printing one line naming the option or header line (nothing
// while quiet).
int check_header_values(const run_settings& settings);

// Composes the header block of the run from `settings`, what the body's
// scan found (`facts`: the Content-Transfer-Encoding of a plain body under
// -charset, 7bit or 8bit, and the multipart boundary) and the local time
// `now` into `out` (header_block_size bytes, the caller's), zero
// terminated, and sets `*out_length` to its length. Returns 0, or
// header_does_not_fit when a line or the block would not fit; then `out`
// holds the lines that fitted, nothing was written past it, and
// `*out_refusal` (unless null) names the line that did not fit. Prints
// nothing; check_header_values refuses such values first, but a body that
// goes quoted-printable for its long lines adds lines to the header.
int compose_header_block(const run_settings& settings, const body_facts& facts,
                         const clock_reading& now, char* out,
                         size_t* out_length,
                         header_refusal* out_refusal = nullptr);

// The header lines of the body's part of a multipart message and the empty
// line that ends them, into `*out`: the charset and transfer encoding as a
// single-part message would have them in its header, nothing but the
// empty line for a plain body without -charset. Returns 0, or
// header_does_not_fit when a line would not fit, named in `*out_refusal`
// as compose_header_block does.
int compose_body_part_header(const run_settings& settings,
                             const body_facts& facts, std::string* out,
                             header_refusal* out_refusal = nullptr);

// The header lines of the part that carries the file `file_name` (as
// typed) in base64, and the empty line that ends them, into `*out`: its
// Content-Type from the name's extension and its base name as the file
// name, a name with bytes above 127 in the extended form of RFC 2231 alone,
// labelled `charset` (the -charset name, or null) unless the system knows
// the name as UTF-8. Returns 0, or header_does_not_fit as
// compose_body_part_header.
int compose_attachment_part_header(const char* file_name, const char* charset,
                                   std::string* out,
                                   header_refusal* out_refusal = nullptr);

#endif  // FRONTEND_MESSAGE_HEADER_H
