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

// A base64 body encoded part by part: the bytes of a line not yet complete.
struct base64_stream {
  unsigned char pending[54];
  size_t pending_count = 0;
};

// The bytes `out` must hold for base64_encode_chunk of `size` bytes, and,
// with `size` 0, for base64_encode_finish: 74 per line the bytes complete.
size_t base64_chunk_room(size_t size);

// Takes the `size` bytes at `input` as the next part of the body and writes
// at `out` the lines they complete, each ended with CR LF; the bytes of a
// line not yet complete stay in `*stream`. `out` must hold
// base64_chunk_room(size) bytes. Returns the end of what was written.
char* base64_encode_chunk(base64_stream* stream, const char* input, size_t size,
                          char* out);

// Writes at `out` the last, short line of the body, if any bytes are left
// in `*stream`, and empties it. Together with the parts before it, the text
// equals base64_encode_block of the whole body, without the terminating
// zero. Returns the end of what was written.
char* base64_encode_finish(base64_stream* stream, char* out);

// A file attached beside a body, encoded part by part in lines of 57 bytes
// (76 characters, the most RFC 2045 allows): the bytes of a line not yet
// complete.
struct base64_wide_stream {
  unsigned char pending[57];
  size_t pending_count = 0;
};

// The characters base64_wide_encode_chunk and base64_wide_encode_finish
// write for `size` bytes in all: 4 per started group of 3, CR LF per
// started line of 57.
size_t base64_wide_size(size_t size);

// The bytes `out` must hold for base64_wide_encode_chunk of `size` bytes,
// and, with `size` 0, for base64_wide_encode_finish: 78 per line the bytes
// complete.
size_t base64_wide_chunk_room(size_t size);

// As base64_encode_chunk, in lines of 57 bytes.
char* base64_wide_encode_chunk(base64_wide_stream* stream, const char* input,
                               size_t size, char* out);

// As base64_encode_finish, in lines of 57 bytes.
char* base64_wide_encode_finish(base64_wide_stream* stream, char* out);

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
