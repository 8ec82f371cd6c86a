#ifndef SPOOL_QUEUE_H
#define SPOOL_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/spool_folder.h"
#include "smtp/transmit.h"
#include "spool/record.h"

// The messages waiting in a spool folder, taken one at a time by the
// process that sends them.

// The names of the messages waiting in `folder`, oldest first. Returns 0,
// or spool_cannot_open.
int list_waiting_messages(spool_folder* folder, std::vector<std::string>* out);

// One waiting message, held by this process alone from claim() until the
// object goes (platform/spool_folder.h: claim_spool_file), so that two
// processes never send it both. Never copied.
class waiting_message {
 public:
  waiting_message() = default;
  ~waiting_message();
  waiting_message(const waiting_message&) = delete;
  waiting_message& operator=(const waiting_message&) = delete;

  // Takes the message `name` of `folder` and reads its record into
  // `*out`. Returns 0; spool_busy or spool_gone (another process has it, or
  // had it and is done); spool_record_invalid + 100 for a file that holds
  // no record; spool_io_failed.
  int claim(spool_folder* folder, const std::string& name, spool_record* out);

  // The length of the text behind the record.
  uint64_t text_length() const { return text_length_; }

  // The text, piece by piece, for one pass; valid while the object lives.
  text_source source();

  // Removes the message, once the server has accepted its text. Returns 0
  // or spool_io_failed.
  int remove();

  // Moves the message into the folder "failed" beside `folder` (made when
  // missing) with a file beside it that holds `words` and a line end.
  // Returns 0 or a status of platform/spool_folder.h.
  int move_to_failed(const char* words);

 private:
  static int next_piece(void* context, const char** out_data,
                        size_t* out_length);

  spool_folder* folder_ = nullptr;
  spool_file* file_ = nullptr;
  std::string name_;
  uint64_t header_end_ = 0;
  uint64_t text_length_ = 0;
  // The bytes read behind the record before the first piece.
  std::vector<char> buffer_;
  size_t first_length_ = 0;
  bool first_given_ = false;
};

// The status claim() returns for a file that holds no record.
constexpr int spool_not_a_message = spool_record_invalid + 100;

#endif  // SPOOL_QUEUE_H
