#ifndef SPOOL_RECORD_H
#define SPOOL_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// What a spooled message needs to be sent again, written at the start of
// its file in lines of "name value", ended by an empty line; the message
// text follows as it was composed.

// What a later run needs beside the text: the server and the envelope as
// they would have gone, and how the session is secured. Never a secret:
// for AUTH, the name of the pass file (read again when the message goes),
// or nothing (VINTREL_PASSWORD then).
struct spool_record {
  std::string server;
  std::string helo;  // empty: the local host name
  std::string sender;
  std::string recipients;  // the envelope's list, as the client takes it
  bool starttls = false;
  bool implicit_tls = false;
  bool esmtp = false;
  bool insecure = false;
  bool xoauth2 = false;
  std::string auth_user;        // empty: no AUTH
  std::string pass_file;        // full name; empty: none
  std::string ca_file;          // full name; empty: the system's certificates
  uint64_t header_end = 0;      // as text_source::header_end
  bool eight_bit = false;       // the text holds 8-bit MIME content (8BITMIME)
  bool utf8_addresses = false;  // an address holds UTF-8 (SMTPUTF8)
};

// Results of parse_spool_record beside 0.
constexpr int spool_record_incomplete = 1;  // no empty line in the bytes yet
constexpr int spool_record_invalid = 2;     // not a record this program wrote

// The longest record parse_spool_record reads.
constexpr size_t spool_record_limit = 1 << 20;

// The lines of `record`, its empty line included. A byte below 0x20, 0x7F
// and "%" go as "%" and two hex digits, so every value is one line.
std::string format_spool_record(const spool_record& record);

// Reads the record at the start of the `length` bytes at `data` into
// `*out`. Returns 0 with `*out_length` the bytes it took (its empty line
// included); spool_record_incomplete when the bytes end before its empty
// line; spool_record_invalid for a record this program would not write.
int parse_spool_record(const char* data, size_t length, spool_record* out,
                       size_t* out_length);

#endif  // SPOOL_RECORD_H
