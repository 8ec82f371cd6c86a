/*
 * Carries a waiting message from listing to its end: claim opens the file and reads the record,
 * source hands out the text, and then the message is removed or moved to the failed ones. Reading
 * the record usually brings some text along, which claim keeps in buffer_ for next_piece to give
 * out before it reads on from the file. Both use the same buffer and file position, so the text
 * can be taken only once, and only after a successful claim.
 */
#include "spool/queue.h"

#include <string.h>

#include <string>
#include <vector>

#include "spool/names.h"

namespace {

// Pieces of the text as the message body is read.
constexpr size_t piece_size = 64 * 1024;

// Reads until the record is whole into `*buffer`, leaving in its first
// `*out_filled` bytes the record and what followed of the text.
int read_record(spool_file* file, std::vector<char>* buffer, spool_record* out,
                size_t* out_record_length, size_t* out_filled) {
  size_t filled = 0;
  for (;;) {
    // Makes room for a full piece behind the bytes already held. Growing may move the buffer, so
    // its address is taken anew for each read.
    if (buffer->size() - filled < piece_size) {
      buffer->resize(filled + piece_size);
    }
    size_t count = 0;
    int status = read_spool_file(file, buffer->data() + filled,
                                 buffer->size() - filled, &count);
    if (status != 0) {
      return status;
    }
    filled += count;
    // Parses from the first byte again after each read, since the parser keeps nothing between
    // calls.
    status = parse_spool_record(buffer->data(), filled, out, out_record_length);
    if (status == 0) {
      *out_filled = filled;
      return 0;
    }
    // When a read brings no more bytes, an incomplete record can never become whole, and without
    // the test of count the loop would not end.
    if (status != spool_record_incomplete || count == 0) {
      return spool_not_a_message;
    }
  }
}

}  // namespace

int list_waiting_messages(spool_folder* folder, std::vector<std::string>* out) {
  int status = list_spool_folder(folder, out);
  if (status == 0) {
    order_message_names(out);
  }
  return status;
}

waiting_message::~waiting_message() { close_spool_file(file_); }

int waiting_message::claim(spool_folder* folder, const std::string& name,
                           spool_record* out) {
  int status = claim_spool_file(folder, name.c_str(), &file_);
  if (status != 0) {
    return status;
  }
  // The folder is borrowed, not owned: it must stay open for as long as remove or move_to_failed
  // may be called.
  folder_ = folder;
  name_ = name;
  uint64_t size = 0;
  size_t record_length = 0;
  size_t filled = 0;
  status = spool_file_size(file_, &size);
  if (status == 0) {
    status = read_record(file_, &buffer_, out, &record_length, &filled);
  }
  if (status != 0) {
    return status;
  }
  header_end_ = out->header_end;
  // A file of 5000 bytes with a record of 300 has 4700 bytes of text. The comparison keeps the
  // unsigned subtraction from wrapping round.
  text_length_ = size > record_length ? size - record_length : 0;
  // The text that came with the record is its first piece.
  memmove(buffer_.data(), buffer_.data() + record_length,
          filled - record_length);
  first_length_ = filled - record_length;
  return 0;
}

text_source waiting_message::source() {
  return text_source{next_piece, this, header_end_};
}

int waiting_message::next_piece(void* context, const char** out_data,
                                size_t* out_length) {
  waiting_message* message = static_cast<waiting_message*>(context);
  *out_data = message->buffer_.data();
  // Each piece lies in buffer_, so the next call overwrites it. If no text came with the record,
  // the first call goes straight on to the file.
  if (!message->first_given_) {
    message->first_given_ = true;
    if (message->first_length_ > 0) {
      *out_length = message->first_length_;
      return 0;
    }
  }
  return read_spool_file(message->file_, message->buffer_.data(),
                         message->buffer_.size(), out_length);
}

int waiting_message::remove() {
  int status = remove_spool_file(folder_, name_.c_str());
  if (status == 0) {
    sync_spool_folder(folder_);
  }
  return status;
}

int waiting_message::move_to_failed(const char* words) {
  spool_folder* failed = nullptr;
  int status = open_spool_subfolder(folder_, "failed", &failed);
  if (status != 0) {
    return status;
  }
  std::string reply_name = reply_file_name(name_);
  // An older file of that name (from a move a crash cut short) gives way.
  remove_spool_file(failed, reply_name.c_str());
  spool_file* reply = nullptr;
  status = create_spool_file(failed, reply_name.c_str(), &reply);
  if (status == 0) {
    std::string text = std::string(words) + "\n";
    status = write_spool_file(reply, text.data(), text.size());
    // Closes the file even after a failed write. The write's status then wins, as the earlier
    // failure; otherwise a failed close counts as a failure too.
    int closed = close_spool_file(reply);
    status = status != 0 ? status : closed;
  }
  if (status == 0) {
    // The message moves only after its reply file is complete, so a failure before this leaves it
    // waiting under its old name.
    status = rename_spool_file(folder_, name_.c_str(), failed, name_.c_str());
  }
  if (status == 0) {
    sync_spool_folder(failed);
    sync_spool_folder(folder_);
  }
  close_spool_folder(failed);
  return status;
}
