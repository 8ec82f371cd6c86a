#ifndef ENCODERS_QUOTED_PRINTABLE_H
#define ENCODERS_QUOTED_PRINTABLE_H

#include <stddef.h>

// Encodes one body byte as quoted-printable (RFC 2045, section 6.7) into
// `out` (8 bytes, caller's), as a zero-terminated string of 0 to 6
// characters: CR is dropped, LF becomes CR LF, bytes below 33, "=" and bytes
// above 126 become "=XX", and a soft line break follows once the line holds
// 72 or more characters. `*column` counts the characters on the current
// output line; start it at 0 for a body. Returns the length of `out`.
int qp_encode_char(unsigned char byte, int* column, char* out);

// The most characters, terminating zero included, that qp_encode_block
// can need for `size` input bytes: 3 per byte, 3 per soft line break (one
// per 24 bytes at most), and the zero.
size_t qp_encoded_bound(size_t size);

// Encodes the `size` bytes at `input` as one quoted-printable body, starting
// at column 0, and writes the text and a terminating zero at `out`, which
// must hold qp_encoded_bound(size) bytes. The text equals what
// qp_encode_char gives byte after byte. Returns the position of the zero.
char* qp_encode_block(const char* input, size_t size, char* out);

// The bytes `out` must hold for qp_encode_chunk of `size` bytes: 3 per
// byte, 3 per soft line break (from any column the first can come after one
// byte, every other after 24 at least), and 4 for the whole-entry stores.
size_t qp_chunk_room(size_t size);

// Encodes the `size` bytes at `input` as the next part of a
// quoted-printable body whose current line holds `*column` characters (0
// for the first part), and writes the text at `out`, without a terminating
// zero; `out` must hold qp_chunk_room(size) bytes. The parts of a body,
// joined, equal qp_encode_block of the whole body. Returns the end of the
// text.
char* qp_encode_chunk(const char* input, size_t size, int* column, char* out);

#endif  // ENCODERS_QUOTED_PRINTABLE_H
