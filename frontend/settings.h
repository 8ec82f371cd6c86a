#ifndef FRONTEND_SETTINGS_H
#define FRONTEND_SETTINGS_H

#include <stddef.h>

#include <string>

// Field widths of the settings record; a value must leave room for its NUL.
constexpr size_t server_field_size = 256;
constexpr size_t sender_field_size = 256;
constexpr size_t host_field_size = 1024;
// Room for a Message-ID, its angle brackets and NUL included.
constexpr size_t message_id_size = 384;
// The most files one message carries beside its body.
constexpr int attachment_limit = 32;

// How the body goes out. Chosen once from the flags: -mime wins over
// -base64, -base64 over -uuencode.
enum class body_encoding { none, quoted_printable, base64, uuencode };

// The most provider switches stored beside the server and sender (rows of
// stored_switches), and the room for each stored text, NUL included.
constexpr size_t stored_switch_limit = 8;
constexpr size_t stored_text_size = 256;

// What -install took from the command line; the run stores it after the
// parse.
struct install_request {
  bool asked = false;
  int argument_count = 0;  // the arguments in all, -q and switches not counted
  int values_found = 0;    // of the two it takes after it
  const char* values[2] = {};
  // Each stored switch given after -install: its value, "1" for a switch
  // without one; null when not given. A switch left without its value
  // makes the command line a usage error.
  const char* switches[stored_switch_limit] = {};
  bool switch_value_missing = false;
  // The full names of the files and folders the switches name, which
  // `switches` then refers to.
  std::string full_names[stored_switch_limit];
};

// The settings of one run. The option parse fills them; every later stage
// of the run reads them. Text references point into the argument vector,
// into the record's own fields, or at a constant empty text; none is ever
// released. The record refers to itself, so it is never copied.
struct run_settings {
  // Flags cleared, fields empty, references at the empty text; the login
  // name and the From address refer to the `sender` field.
  run_settings();
  run_settings(const run_settings&) = delete;
  run_settings& operator=(const run_settings&) = delete;

  body_encoding encoding = body_encoding::none;
  bool penguin = false;
  bool from_given = false;
  char smtp_server[server_field_size] = {};
  char sender[sender_field_size] = {};
  char helo_host[host_field_size] = {};
  const char* login_name;
  const char* from_address;
  const char* to_list;
  const char* cc_list;
  const char* bcc_list;
  const char* subject;
  const char* body_file_name;

  // Secure submission: none of these is set for a run of the old kind.
  bool starttls = false;            // -starttls
  bool implicit_tls = false;        // -tls
  bool xoauth2 = false;             // -xoauth2
  bool insecure = false;            // -insecure
  const char* auth_user = nullptr;  // -auth <user>
  const char* pass_file = nullptr;  // -passfile <file>
  const char* ca_file = nullptr;    // -cafile <file>
  bool esmtp = false;               // -esmtp: EHLO without TLS or AUTH
  bool server_given = false;        // -server: the stored switches not used
  bool verbose = false;             // -v: the dialogue on standard error
  bool check = false;               // -check: the set-up tried, nothing sent
  // The stored switches as read (stored_switches' rows); empty: not stored.
  char stored[stored_switch_limit][stored_text_size] = {};

  // How the message reads in every mail reader: none of these is set for a
  // run of the old kind.
  const char* charset = nullptr;   // -charset <name>
  const char* reply_to = nullptr;  // -replyto <addr>
  bool msgid = false;              // -msgid
  // "<unique@domain>", made once the options are parsed; empty without
  // -msgid.
  char message_id[message_id_size] = {};
  const char* attachments[attachment_limit] = {};  // -attach <file>, in order
  int attachment_count = 0;

  // -spool <dir>: a message that a later try may send waits there.
  const char* spool_folder = nullptr;

  install_request install;  // -install
};

#endif  // FRONTEND_SETTINGS_H
