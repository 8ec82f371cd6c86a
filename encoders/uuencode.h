#ifndef ENCODERS_UUENCODE_H
#define ENCODERS_UUENCODE_H

#include <stddef.h>

// Characters, terminating zero included, that uuencode_block writes for
// `size` input bytes and the file name `file_name`.
size_t uuencode_encoded_size(size_t size, const char* file_name);

// Writes at `out` the uuencoded form of the `size` bytes at `input`: the
// line "begin 644 " with the base name of `file_name`, lines of up to 45
// bytes (a length character, then 4 characters per started group of 3, the
// grave accent standing for 0), the grave accent line, "end", each line
// ended with CR LF, then a terminating zero. `out` must hold
// uuencode_encoded_size(size, file_name) bytes. Reads no byte past the
// input. Returns the position of the zero.
char* uuencode_block(const char* input, size_t size, const char* file_name,
                     char* out);

#endif  // ENCODERS_UUENCODE_H
