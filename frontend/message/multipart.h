#ifndef FRONTEND_MESSAGE_MULTIPART_H
#define FRONTEND_MESSAGE_MULTIPART_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "encoders/base64.h"
#include "frontend/message/header.h"
#include "frontend/settings.h"
#include "platform/files.h"

// The framing of a multipart/mixed message (RFC 2046, section 5.1) and the
// files that go beside its body, each in a part of its own in base64.

// Writes a boundary no other message shares into `*out`: "=_" and 128 bits
// from the system's generator in hex. Returns 0, or nonzero when the
// generator gives nothing.
int make_boundary(char (*out)[boundary_length + 1]);

// The delimiter that opens a part, after `before` (the CR LF that belongs
// to it, none before the first part), with the part's header lines.
std::string part_opening(const char* before, const char* boundary,
                         const std::string& part_header);

// The delimiter that closes the last part.
std::string closing_delimiter(const char* boundary);

// The files of -attach, opened before any connection is made and read a
// chunk at a time while the message goes out. Never copied.
class attached_files {
 public:
  attached_files() = default;
  ~attached_files();
  attached_files(const attached_files&) = delete;
  attached_files& operator=(const attached_files&) = delete;

  // Opens the files `settings` names, each checked as the body is, and
  // composes the header of each one's part. Returns 0, or after printing
  // why a message status (the body's, for the same faults).
  int open(const run_settings& settings);

  size_t count() const { return files_.size(); }
  const std::string& part_header(size_t index) const {
    return files_[index].part_header;
  }

  // The length of the framing and the base64 text of all the files, the
  // body's part's opening (with `body_part_header`) included: everything
  // a multipart message adds to its body's text.
  uint64_t framing_length(const std::string& body_part_header) const;

  // Reads the next chunk of file `index` into `in` (`chunk_size` bytes)
  // and writes its base64 lines at `out` (base64_wide_chunk_room of the
  // chunk size); at the file's end, the last line. `*out_done` is set at
  // the end. Returns 0, or after a failed read, or a file that ends before
  // its stated size, nonzero.
  int next_piece(size_t index, char* in, size_t chunk_size, char* out,
                 size_t* out_length, bool* out_done);

  // The name of the file whose read failed, as typed; null when none did.
  const char* failed() const { return failed_; }

 private:
  struct file {
    const char* name;  // as typed
    body_file* handle = nullptr;
    uint64_t size = 0;  // as the file stated it when opened
    uint64_t read = 0;
    std::string part_header;
  };
  std::vector<file> files_;
  base64_wide_stream wide_;
  const char* failed_ = nullptr;
};

#endif  // FRONTEND_MESSAGE_MULTIPART_H
