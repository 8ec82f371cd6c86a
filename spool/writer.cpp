/*
 * Copies a message to disk as its consumer pulls it. open() makes the temporary file, tee() hands
 * out a source whose pulls run through next_piece(), and keep() pulls the remainder the same way
 * before renaming. The first write error stays in write_status_, which stops further writes but
 * not the pulls. Destruction without keep() removes the file.
 */
#include "spool/writer.h"

#include <string>

#include "platform/spool_folder.h"
#include "spool/names.h"

spool_writer::~spool_writer() { discard(); }

// A non-null file_ means the temporary file still needs removing; keep() clears it, so the
// destructor then leaves the renamed message alone.
void spool_writer::discard() {
  if (file_ != nullptr) {
    close_spool_file(file_);
    file_ = nullptr;
    remove_spool_file(folder_, temp_name_.c_str());
  }
  close_spool_folder(folder_);
  folder_ = nullptr;
}

int spool_writer::open(const char* folder, const spool_record& record) {
  int status = open_spool_folder(folder, &folder_);
  if (status != 0) {
    return status;
  }
  status = make_spool_name(spool_name_kind::temporary, &temp_name_);
  if (status == 0) {
    status = create_spool_file(folder_, temp_name_.c_str(), &file_);
  }
  if (status != 0) {
    close_spool_folder(folder_);
    folder_ = nullptr;
    return status;
  }
  record_ = record;
  record_written_ = false;
  return 0;
}

text_source spool_writer::tee(const text_source& source, bool eight_bit) {
  inner_ = source;
  record_.header_end = source.header_end;
  record_.eight_bit = eight_bit;
  return text_source{next_piece, this, source.header_end};
}

int spool_writer::write_record() {
  if (record_written_) {
    return 0;
  }
  record_written_ = true;
  std::string lines = format_spool_record(record_);
  return write_spool_file(file_, lines.data(), lines.size());
}

int spool_writer::next_piece(void* context, const char** out_data,
                             size_t* out_length) {
  spool_writer* writer = static_cast<spool_writer*>(context);
  // Runs before the pull, so the record precedes the first piece even when the text is empty.
  if (writer->write_status_ == 0) {
    writer->write_status_ = writer->write_record();
  }
  int status =
      writer->inner_.next_piece(writer->inner_.context, out_data, out_length);
  if (status == 0 && writer->write_status_ == 0) {
    writer->write_status_ =
        write_spool_file(writer->file_, *out_data, *out_length);
  }
  return status;
}

int spool_writer::keep(std::string* out_name) {
  // Starts at 1 only to enter the loop; a piece of length 0 ends the text. If 6 of 10 bytes were
  // already taken, the loop pulls the other 4, then the 0.
  size_t length = 1;
  while (length > 0 && write_status_ == 0) {
    const char* data = nullptr;
    if (next_piece(this, &data, &length) != 0) {
      discard();
      return text_source_failed;
    }
  }
  int status = write_status_;
  if (status == 0) {
    status = sync_spool_file(file_);
  }
  // Closed before the rename: Windows renames no file open for writing.
  int closed = close_spool_file(file_);
  file_ = nullptr;
  if (status == 0) {
    status = closed;
  }
  if (status == 0) {
    status = make_spool_name(spool_name_kind::message, out_name);
  }
  if (status == 0) {
    status = rename_spool_file(folder_, temp_name_.c_str(), folder_,
                               out_name->c_str());
  }
  // The new name reaches the disk too, or a crash may lose the message.
  if (status == 0) {
    sync_spool_folder(folder_);
  }
  // Any failure since the first write, whatever its code, ends up here as spool_io_failed.
  if (status != 0) {
    remove_spool_file(folder_, temp_name_.c_str());
    status = spool_io_failed;
  }
  close_spool_folder(folder_);
  folder_ = nullptr;
  return status;
}
