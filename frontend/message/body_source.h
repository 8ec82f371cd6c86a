#ifndef FRONTEND_MESSAGE_BODY_SOURCE_H
#define FRONTEND_MESSAGE_BODY_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/files.h"

// The size of the chunks a body is read in. A run holds one chunk, its
// encoded form and the socket layer's send buffer, whatever the body's size.
constexpr size_t body_chunk_size = 64 * 1024;

// What a scan of a plain body found.
struct body_scan {
  bool eight_bit = false;       // a byte above 127
  bool long_lines = false;      // a line longer than mail allows
  bool boundary_found = false;  // the text asked for
  bool blank_line = false;      // a CR LF CR LF, when looked for
  uint64_t blank_line_at = 0;   // where the first one begins
};

// Prints "error reading <name>, aborting" and, unless null, `why` on a
// line of its own. Returns message_read_failed.
int report_read_error(const char* name, const char* why);

// Checks that the opened file `file`, named `name`, is a disk file and
// takes its size; as open_message_file.
int check_message_file(const char* name, body_file* file, const char* size_what,
                       uint64_t* out_size);

// Opens the file `name` for a message, as its body or beside it: checks
// that it is a disk file and takes its size. Returns 0 with `*out` open
// (close_body_file releases it); otherwise prints why and returns
// message_cannot_open, message_not_disk_file or message_read_failed
// (`size_what` names the file in the line about its size).
int open_message_file(const char* name, const char* size_what, body_file** out,
                      uint64_t* out_size);

// The message body, read a chunk at a time: a file, or a private copy of
// console input. The first chunk is read when it opens, before any
// connection is made; a body that fits in one chunk, as most do, is then
// read whole. Never copied.
class body_source {
 public:
  explicit body_source(size_t chunk_size);
  ~body_source();
  body_source(const body_source&) = delete;
  body_source& operator=(const body_source&) = delete;

  // Opens the body `name` as typed; "-" is console input, copied first
  // (byte for byte when `binary`, else as text). Reads the first chunk.
  // Returns 0 or, after printing why, a message status.
  int open(const char* name, bool binary);

  // The file read: for console input, the private copy's name.
  const char* name() const { return name_; }
  // For a message, "console input" or the file's name.
  const char* shown_name() const;
  uint64_t size() const { return size_; }
  size_t chunk_size() const { return chunk_size_; }

  // Reads the whole plain body once, before any connection is made, and
  // notes into `*out` whether it holds a line too long for mail; where its
  // first CR LF CR LF is, when `find_blank_line`; `boundary`, unless it is
  // null; a byte above 127, when `note_eight_bit`. The body is then read
  // again from behind its first chunk. Returns 0, or after printing why
  // message_read_failed: a zero byte, which the text of mail cannot hold,
  // or a failed read.
  int scan_plain_body(const char* boundary, bool find_blank_line,
                      bool note_eight_bit, body_scan* out);

  // The first chunk, as open read it, whether or not it was handed out.
  void peek_first_chunk(const char** out_data, size_t* out_count) const {
    *out_data = in_;
    *out_count = first_count_;
  }

  // The buffer the body's chunks are read into (chunk_size() bytes), free
  // for other reads once the body has ended.
  char* chunk_buffer() { return in_; }

  // The next chunk of the body, at `*out_data` until the next call; the
  // first one is the chunk that open read. A count of 0 ends the body.
  // Returns nonzero when a read fails or the file ends before the size it
  // stated: a body cut short must not go out as if it were all of it.
  int next_chunk(const char** out_data, size_t* out_count);

 private:
  int read_chunk(char* buffer, size_t* out_count);

  size_t chunk_size_;
  char temp_name_[path_name_size] = {};
  const char* name_ = "";
  bool console_ = false;
  body_file* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t read_ = 0;  // bytes read so far
  char* in_ = nullptr;
  size_t first_count_ = 0;
  bool first_waiting_ = false;
};

#endif  // FRONTEND_MESSAGE_BODY_SOURCE_H
