#include "frontend/message/multipart.h"

#include "frontend/message/body_source.h"
#include "frontend/message/status.h"
#include "platform/random.h"

int make_boundary(char (*out)[boundary_length + 1]) {
  unsigned char random[16];
  if (system_random_bytes(random, sizeof random) != 0) {
    return 1;
  }
  static const char hex[] = "0123456789abcdef";
  (*out)[0] = '=';
  (*out)[1] = '_';
  for (size_t i = 0; i < sizeof random; ++i) {
    (*out)[2 + 2 * i] = hex[random[i] >> 4];
    (*out)[3 + 2 * i] = hex[random[i] & 15];
  }
  (*out)[boundary_length] = '\0';
  return 0;
}

// The CR LF before a delimiter belongs to it, not to the part before
// (RFC 2046, section 5.1.1).
std::string part_opening(const char* before, const char* boundary,
                         const std::string& part_header) {
  return before + std::string("--") + boundary + "\r\n" + part_header;
}

std::string closing_delimiter(const char* boundary) {
  return std::string("\r\n--") + boundary + "--\r\n";
}

attached_files::~attached_files() {
  for (file& f : files_) {
    close_body_file(f.handle);
  }
}

int attached_files::open(const run_settings& settings) {
  for (int i = 0; i < settings.attachment_count; ++i) {
    files_.emplace_back();
    file& f = files_.back();
    f.name = settings.attachments[i];
    int status = open_message_file(f.name, "the size of the file cannot be had",
                                   &f.handle, &f.size);
    if (status != 0) {
      return status;
    }
    // The name's length was checked with the run's values, so this is a
    // fault reading the file's name, reported as before.
    header_refusal refusal;
    if (compose_attachment_part_header(f.name, settings.charset, &f.part_header,
                                       &refusal) != 0) {
      return report_read_error(f.name, "its header lines do not fit");
    }
  }
  return 0;
}

uint64_t attached_files::framing_length(
    const std::string& body_part_header) const {
  // "--" boundary CR LF before the body's part, CR LF "--" boundary CR LF
  // before each file's, and CR LF "--" boundary "--" CR LF at the end.
  uint64_t delimiter = 2 + boundary_length + 2;
  uint64_t length = delimiter + body_part_header.size();
  for (const file& f : files_) {
    length += 2 + delimiter + f.part_header.size() +
              base64_wide_size(static_cast<size_t>(f.size));
  }
  return length + 2 + delimiter + 2;
}

int attached_files::next_piece(size_t index, char* in, size_t chunk_size,
                               char* out, size_t* out_length, bool* out_done) {
  file& f = files_[index];
  uint64_t left = f.size - f.read;
  size_t want = left < chunk_size ? static_cast<size_t>(left) : chunk_size;
  size_t count = 0;
  if (want > 0 &&
      (read_body_chunk(f.handle, in, want, &count) != 0 || count < want)) {
    failed_ = f.name;
    return 1;
  }
  f.read += count;
  char* end = count > 0 ? base64_wide_encode_chunk(&wide_, in, count, out)
                        : base64_wide_encode_finish(&wide_, out);
  *out_done = count == 0;
  *out_length = static_cast<size_t>(end - out);
  return 0;
}
