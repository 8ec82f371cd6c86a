#ifndef FRONTEND_HEADER_H
#define FRONTEND_HEADER_H

#include <stddef.h>

#include "frontend/settings.h"
#include "platform/clock.h"

// The header block holds at most header_block_size - 1 characters, and one
// header line, with its CR LF, at most header_line_size - 1.
constexpr size_t header_block_size = 8192;
constexpr size_t header_line_size = 512;

// Refuses, before anything is sent, a run whose header would carry lines
// of the caller's choosing or not fit: a subject, -t or -c text, -i address,
// login name or body file name holding CR or LF, or a header line longer
// than 511 characters with its CR LF, or a header block longer than 8191.
// A To or Cc line too long for one line is folded between its addresses
// into lines of at most 78 characters where they allow; only an address
// that alone makes a line longer than 511 is refused.
// Returns 0, or 7 after printing one line naming the option or header line
// (nothing while quiet).
int check_header_values(const run_settings& settings);

// Composes the header block of the run from `settings` and the current
// local time into `out` (header_block_size bytes, the caller's), zero
// terminated, and sets `*out_length` to its length. Returns 0, or 7 when a
// line or the block would not fit; then `out` holds the lines that fitted
// and nothing was written past it. Prints nothing; check_header_values
// refuses such runs first.
int compose_header_block(const run_settings& settings, char* out,
                         size_t* out_length);

// As compose_header_block, with the Date line taken from `now`.
int compose_header_block_at(const run_settings& settings,
                            const clock_reading& now, char* out,
                            size_t* out_length);

// As compose_header_block, for a body that goes out as `encoding` rather
// than as the flags chose (a plain body with lines too long for mail goes
// quoted-printable).
int compose_header_block_for(const run_settings& settings,
                             body_encoding encoding, char* out,
                             size_t* out_length);

// As compose_header_block_for, with the Date line taken from `now`.
int compose_header_block_as(const run_settings& settings,
                            body_encoding encoding, const clock_reading& now,
                            char* out, size_t* out_length);

#endif  // FRONTEND_HEADER_H
