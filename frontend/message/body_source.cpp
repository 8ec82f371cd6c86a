#include "frontend/message/body_source.h"

#include <string.h>

#include "base/output.h"
#include "encoders/long_lines.h"
#include "frontend/message/search.h"
#include "frontend/message/status.h"
#include "platform/memory.h"

namespace {

bool holds_eight_bit_byte(const char* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<unsigned char>(data[i]) > 127) {
      return true;
    }
  }
  return false;
}

// The message text may not hold a zero byte (RFC 5322, section 3.5), and
// the text once ended at the first one: the rest of a plain body would be
// lost without a word. Binary files go encoded.
int refuse_zero_byte(const char* name) {
  say("%s holds a zero byte: send binary files with -base64 or -uuencode, "
      "nothing sent\n",
      name);
  return message_read_failed;
}

// What the scan looks for, chunk by chunk.
struct plain_scan {
  plain_scan(const char* boundary, bool blank_line_wanted,
             bool eight_bit_wanted)
      : blank_line("\r\n\r\n"),
        boundary_search(boundary != nullptr ? boundary : "-"),
        look_for_boundary(boundary != nullptr),
        look_for_blank_line(blank_line_wanted),
        note_eight_bit(eight_bit_wanted) {}

  void feed(const char* data, size_t count) {
    if (look_for_blank_line) {
      blank_line.feed(data, count);
    }
    if (note_eight_bit && !eight_bit) {
      eight_bit = holds_eight_bit_byte(data, count);
    }
    if (look_for_boundary) {
      boundary_search.feed(data, count);
    }
    lines.feed(data, count);
  }

  void result(body_scan* out) const {
    out->eight_bit = eight_bit;
    out->long_lines = lines.found();
    out->boundary_found = look_for_boundary && boundary_search.found();
    out->blank_line = blank_line.found();
    out->blank_line_at = blank_line.found_at();
  }

  text_search blank_line;
  text_search boundary_search;
  bool look_for_boundary;
  bool look_for_blank_line;
  bool note_eight_bit;
  bool eight_bit = false;
  long_line_watch lines;
};

}  // namespace

int report_read_error(const char* name, const char* why) {
  say("error reading %s, aborting\n", name);
  if (why != nullptr) {
    say("%s\n", why);
  }
  return message_read_failed;
}

int check_message_file(const char* name, body_file* file, const char* size_what,
                       uint64_t* out_size) {
  if (check_disk_file(file) != 0) {
    say("Sorry, I can only mail messages from disk files...\n");
    return message_not_disk_file;
  }
  if (get_body_file_size(file, out_size) != 0) {
    return report_read_error(name, size_what);
  }
  return 0;
}

int open_message_file(const char* name, const char* size_what, body_file** out,
                      uint64_t* out_size) {
  if (open_body_file(name, out) != 0) {
    say("error reading %s, aborting\n", name);
    return message_cannot_open;
  }
  return check_message_file(name, *out, size_what, out_size);
}

body_source::body_source(size_t chunk_size) : chunk_size_(chunk_size) {}

body_source::~body_source() {
  close_body_file(file_);
  release_buffer(in_, chunk_size_);
}

const char* body_source::shown_name() const {
  return console_ ? "console input" : name_;
}

int body_source::open(const char* name, bool binary) {
  name_ = name;
  int status = 0;
  if (strcmp(name, "-") == 0) {
    console_ = true;
    status =
        copy_console_input(binary ? console_copy::binary : console_copy::text,
                           &temp_name_, &file_);
    if (temp_name_[0] != '\0') {
      name_ = temp_name_;
    }
    if (status != 0) {
      // A copy cut short by a full disk would send part of the message as
      // if it were all of it.
      say("error opening temporary file %s, aborting\n", temp_name_);
      return message_temp_file_failed;
    }
    status = check_message_file(name_, file_,
                                "the size of the body cannot be had", &size_);
  } else {
    status = open_message_file(name_, "the size of the body cannot be had",
                               &file_, &size_);
  }
  if (status != 0) {
    return status;
  }
  in_ = allocate_buffer(chunk_size_);
  if (in_ == nullptr) {
    return report_read_error(name_, "out of memory");
  }
  if (read_chunk(in_, &first_count_) != 0) {
    return report_read_error(name_, nullptr);
  }
  first_waiting_ = true;
  return 0;
}

int body_source::read_chunk(char* buffer, size_t* out_count) {
  uint64_t left = size_ - read_;
  size_t want = left < chunk_size_ ? static_cast<size_t>(left) : chunk_size_;
  size_t count = 0;
  if (want > 0 && read_body_chunk(file_, buffer, want, &count) != 0) {
    return 1;
  }
  if (count < want) {
    return 1;
  }
  read_ += count;
  *out_count = count;
  return 0;
}

int body_source::next_chunk(const char** out_data, size_t* out_count) {
  *out_data = in_;
  if (first_waiting_) {
    first_waiting_ = false;
    *out_count = first_count_;
    return 0;
  }
  return read_chunk(in_, out_count);
}

// The first chunk is already in; a larger body is read once more, a chunk
// at a time, and the file set back to where its second chunk begins. The
// second read costs about as much as the first (bench/README.md), and
// finding a zero byte only while sending could not keep the promise that
// nothing is sent.
int body_source::scan_plain_body(const char* boundary, bool find_blank_line,
                                 bool note_eight_bit, body_scan* out) {
  plain_scan scan(boundary, find_blank_line, note_eight_bit);
  const char* data = in_;
  size_t count = first_count_;
  uint64_t scanned = 0;
  char* scratch = nullptr;
  int status = 0;
  for (;;) {
    if (memchr(data, '\0', count) != nullptr) {
      status = refuse_zero_byte(shown_name());
      break;
    }
    scan.feed(data, count);
    scanned += count;
    if (scanned == size_) {
      break;
    }
    if (scratch == nullptr) {
      scratch = allocate_buffer(chunk_size_);
      if (scratch == nullptr) {
        status = report_read_error(name_, "out of memory");
        break;
      }
    }
    uint64_t left = size_ - scanned;
    size_t want = left < chunk_size_ ? static_cast<size_t>(left) : chunk_size_;
    if (read_body_chunk(file_, scratch, want, &count) != 0 || count < want) {
      status = report_read_error(name_, nullptr);
      break;
    }
    data = scratch;
  }
  scan.result(out);
  if (scratch != nullptr) {
    release_buffer(scratch, chunk_size_);
    if (status == 0 && set_body_file_position(file_, first_count_) != 0) {
      status = report_read_error(name_, nullptr);
    }
  }
  return status;
}
