#ifndef FRONTEND_MESSAGE_H
#define FRONTEND_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

// The size of message_text for a body of `body_size` bytes behind a header
// block of `header_length` bytes, with `name_length` the length of the body
// file's name: room for every encoding and the terminating zero. Stores 0
// in `*out_size` and returns nonzero when the size does not fit in memory.
int message_text_size(uint64_t body_size, uint64_t header_length,
                      uint64_t name_length, size_t* out_size);

// Takes in the body (standard input through a temporary file for "-"),
// puts it, encoded as asked, behind the `header_length` bytes of
// `header_block` in message_text, removes the temporary file, prints the
// progress lines and runs the SMTP session. Returns the exit code: 0 when
// the server accepted the message, -1 when the session failed, 13, 3, 4 or
// 5 when the body could not be had.
int send_message(const char* header_block, size_t header_length);

#endif  // FRONTEND_MESSAGE_H
