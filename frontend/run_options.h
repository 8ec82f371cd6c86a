#ifndef FRONTEND_RUN_OPTIONS_H
#define FRONTEND_RUN_OPTIONS_H

#include "socket/status.h"

// Field widths of the settings record; a value must leave room for its NUL.
constexpr int server_field_size = 256;
constexpr int sender_field_size = 256;
constexpr int host_field_size = 1024;

// The one settings record of a run. The option parse fills it; every later
// stage reads it. Text references point into the argument vector, into the
// record's own fields, or at a constant empty text; none is ever released.
struct run_settings {
  int quiet;
  int encode_mime;
  int encode_uuencode;
  int encode_base64;
  int penguin;
  int from_given;
  char smtp_server[server_field_size];
  char sender[sender_field_size];
  char helo_host[host_field_size];
  char local_host[host_field_size];
  const char* login_name;
  const char* from_address;
  const char* to_list;
  const char* cc_list;
  const char* bcc_list;
  const char* subject;
  const char* body_file_name;
  char* envelope_recipients;  // heap, owned by the run
  connection_handle smtp_conn;
};

// The program-wide settings.
extern run_settings run_options;

// Puts `run_options` back to its start state: flags cleared, fields empty,
// references at the empty text, no recipients buffer, no connection. Does
// not release a recipients buffer still held.
void reset_run_options();

#endif  // FRONTEND_RUN_OPTIONS_H
