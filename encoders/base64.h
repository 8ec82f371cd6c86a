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

#endif  // ENCODERS_BASE64_H
