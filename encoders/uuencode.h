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

// A uuencoded body encoded part by part: the bytes of a line not yet
// complete.
struct uuencode_stream {
  unsigned char pending[45];
  size_t pending_count = 0;
};

// The bytes uuencode_begin writes for `file_name`.
size_t uuencode_begin_size(const char* file_name);

// Writes the line "begin 644 " with the base name of `file_name` and CR LF
// at `out`, which must hold uuencode_begin_size(file_name) bytes. Returns
// the end of what was written.
char* uuencode_begin(const char* file_name, char* out);

// The bytes `out` must hold for uuencode_chunk of `size` bytes, and, with
// `size` 0, for uuencode_finish.
size_t uuencode_chunk_room(size_t size);

// Takes the `size` bytes at `input` as the next part of the body and writes
// at `out` the lines they complete; the bytes of a line not yet complete
// stay in `*stream`. `out` must hold uuencode_chunk_room(size) bytes.
// Returns the end of what was written.
char* uuencode_chunk(uuencode_stream* stream, const char* input, size_t size,
                     char* out);

// Writes at `out` the last, short line, if any bytes are left in
// `*stream`, then the grave accent line and "end". After uuencode_begin and
// the parts, the text equals uuencode_block of the whole body, without the
// terminating zero. Returns the end of what was written.
char* uuencode_finish(uuencode_stream* stream, char* out);

#endif  // ENCODERS_UUENCODE_H
