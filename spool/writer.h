#ifndef SPOOL_WRITER_H
#define SPOOL_WRITER_H

#include <string>

#include "platform/spool_folder.h"
#include "smtp/transmit.h"
#include "spool/record.h"

// A message that may have to wait in a spool folder. Its record and its
// text go into a file under a temporary name while the message is sent:
// the text piece by piece as the SMTP client takes it from the source, so
// that nothing held grows with it and console input, read once, is kept
// too. When a later try may send it, the rest of the text is taken from
// the source and the file is flushed to disk and renamed to a name -flush
// takes; otherwise the file is removed. Never copied.
class spool_writer {
 public:
  spool_writer() = default;
  ~spool_writer();
  spool_writer(const spool_writer&) = delete;
  spool_writer& operator=(const spool_writer&) = delete;

  // Opens the spool folder `folder` (made when missing) and makes the file,
  // which takes `record` ahead of the text. Returns 0, or spool_cannot_open,
  // spool_unsafe (platform/spool_folder.h) or spool_io_failed.
  int open(const char* folder, const spool_record& record);

  // The text of `source`, each piece also written into the file when it
  // is taken; `eight_bit` says whether it holds 8-bit MIME content. The
  // record goes into the file with the piece first taken, or at keep(),
  // with the header end of the source then handed in: the text's form is
  // settled only once the server said what it takes, and a later call
  // before any piece is taken replaces an earlier one. Valid while the
  // writer and `source` live; a failed write is noted for keep() and leaves
  // the pieces as they are.
  text_source tee(const text_source& source, bool eight_bit);

  // Takes what the SMTP client left of the text into the file, flushes it
  // to disk and renames it. Returns 0 with `*out_name` its name in the
  // folder; text_source_failed when the source failed, spool_io_failed
  // when the file could not be written whole. The file is gone unless 0.
  int keep(std::string* out_name);

 private:
  static int next_piece(void* context, const char** out_data,
                        size_t* out_length);
  void discard();
  int write_record();

  spool_folder* folder_ = nullptr;
  spool_file* file_ = nullptr;
  std::string temp_name_;
  text_source inner_ = {};
  spool_record record_;
  bool record_written_ = false;
  int write_status_ = 0;
};

#endif  // SPOOL_WRITER_H
