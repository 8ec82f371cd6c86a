#ifndef ENCODERS_BASE64_H
#define ENCODERS_BASE64_H

#include <stddef.h>

// Characters, terminating zero included, that base64_encode_block writes
// for `size` input bytes: 4 per started group of 3, CR LF per started line
// of 54, and the zero.
size_t base64_encoded_size(size_t size);

// Writes the base64 form (RFC 2045, section 6.8) of the `size` bytes at
// `input` at `out`, in lines of 54 input bytes (72 characters) each ended
// with CR LF, then a terminating zero; `out` must hold
// base64_encoded_size(size) bytes. Reads no byte past the input. Returns
// the position of the zero.
char* base64_encode_block(const char* input, size_t size, char* out);

// Characters, terminating zero included, that base64_encode_text writes
// for `size` input bytes: 4 per started group of 3, and the zero.
size_t base64_text_size(size_t size);

// Writes the base64 form of the `size` bytes at `input` at `out` in one
// unbroken run (RFC 4648, section 4), as SMTP AUTH sends it (RFC 4954),
// then a terminating zero; `out` must hold base64_text_size(size) bytes.
// Returns the position of the zero.
char* base64_encode_text(const char* input, size_t size, char* out);

// Decodes the `length` characters of base64 at `text` into `out`, which
// must hold length * 3 / 4 + 1 bytes, and stores their number in
// `*out_size`. Padding "=" is optional; nothing but "=" may follow it.
// Returns 0, or nonzero at a character outside the alphabet (`*out_size`
// then counts the bytes decoded before it).
int base64_decode_text(const char* text, size_t length, char* out,
                       size_t* out_size);

#endif  // ENCODERS_BASE64_H
