#include "frontend/message.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/exit_codes.h"
#include "base/output.h"
#include "encoders/base64.h"
#include "encoders/quoted_printable.h"
#include "encoders/uuencode.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "smtp/session.h"
#include "smtp/transmit.h"
#include "socket/deadline.h"

// The body is counted in 32 bits, as the store of a message was always
// sized; a larger one is refused rather than wrapped.
static const uint64_t max_body_size = UINT32_MAX;

// Zero bytes behind the body: the first ends it as text, and the encoders
// may read the rest of a final partial group from them.
static const size_t body_padding = 5;

// The run's large buffers, released by release_buffers. An encoded body is
// read into body_data; a plain one straight into its place in message_text,
// where it would be copied to anyway.
struct message_buffers {
  char* message_text = nullptr;
  size_t text_size = 0;
  char* body_data = nullptr;
  size_t body_data_size = 0;
  uint64_t body_size = 0;
};

// The body as the run takes it in: the settings, and the name of the file
// it is read from (for console input, the temporary copy).
struct body_source {
  const run_settings& settings;
  const char* name;
};

static void release_buffers(message_buffers* buffers) {
  release_buffer(buffers->message_text, buffers->text_size);
  release_buffer(buffers->body_data, buffers->body_data_size);
  *buffers = message_buffers();
}

int message_text_size(body_encoding encoding, uint64_t body_size,
                      size_t header_length, const char* body_name,
                      size_t* out_size) {
  *out_size = 0;
  if (body_size > max_body_size) {
    return 1;
  }
  // No encoding writes more than 3 characters per byte and 3 per 24 bytes,
  // beside its name and line ends: below this bound no size can overflow.
  uint64_t bound = 4 * body_size + header_length + strlen(body_name) + 64;
  if (bound > SIZE_MAX) {
    return 1;
  }
  size_t size = static_cast<size_t>(body_size);
  switch (encoding) {
    case body_encoding::quoted_printable:
      size = qp_encoded_bound(size);
      break;
    case body_encoding::base64:
      size = base64_encoded_size(size);
      break;
    case body_encoding::uuencode:
      size = uuencode_encoded_size(size, body_name);
      break;
    case body_encoding::none:
      size += body_padding;
      break;
  }
  *out_size = header_length + size;
  return 0;
}

static int report_read_error(const char* name, const char* why) {
  say("error reading %s, aborting\n", name);
  if (why != nullptr) {
    say("%s\n", why);
  }
  return exit_read_failed;
}

// Allocates the buffers for a body of known size and reads it whole, behind
// the header block's copy. Returns 0 or the exit code.
static int read_body_into_buffers(const body_source& body, body_file* file,
                                  const char* header_block,
                                  size_t header_length,
                                  message_buffers* buffers) {
  size_t body_size = static_cast<size_t>(buffers->body_size);
  bool encoded = body.settings.encoding != body_encoding::none;
  buffers->message_text = allocate_buffer(buffers->text_size);
  char* target = buffers->message_text + header_length;
  if (encoded && buffers->message_text != nullptr) {
    buffers->body_data_size = body_size + body_padding;
    buffers->body_data = allocate_buffer(buffers->body_data_size);
    target = buffers->body_data;
  }
  if (buffers->message_text == nullptr ||
      (encoded && buffers->body_data == nullptr)) {
    return report_read_error(body.name, "out of memory");
  }
  if (read_body_file(file, target, body_size) != 0) {
    return report_read_error(body.name, nullptr);
  }
  memset(target + body_size, 0, body_padding);
  memcpy(buffers->message_text, header_block, header_length);
  return 0;
}

// Opens the body file, checks it, and reads it whole. Returns 0 or the exit
// code.
static int read_body(const body_source& body, const char* header_block,
                     size_t header_length, message_buffers* buffers) {
  body_file* file = nullptr;
  if (open_body_file(body.name, &file) != 0) {
    say("error reading %s, aborting\n", body.name);
    return exit_cannot_open;
  }
  int exit_code = 0;
  if (check_disk_file(file) != 0) {
    say("Sorry, I can only mail messages from disk files...\n");
    exit_code = exit_not_disk_file;
  } else if (get_body_file_size(file, &buffers->body_size) != 0) {
    exit_code =
        report_read_error(body.name, "the size of the body cannot be had");
  } else if (message_text_size(body.settings.encoding, buffers->body_size,
                               header_length, body.name,
                               &buffers->text_size) != 0) {
    exit_code = report_read_error(body.name, "the body is too large to send");
  } else {
    exit_code = read_body_into_buffers(body, file, header_block, header_length,
                                       buffers);
  }
  close_body_file(file);
  return exit_code;
}

// The message text ends at its first zero byte, and a message's lines may
// not hold one anyway (RFC 5322, section 3.5): the rest of a plain body
// would be lost without a word. Binary files go encoded.
static int check_plain_body(const body_source& body,
                            const message_buffers& buffers,
                            size_t header_length) {
  if (body.settings.encoding != body_encoding::none) {
    return 0;
  }
  const char* place = buffers.message_text + header_length;
  if (memchr(place, '\0', static_cast<size_t>(buffers.body_size)) == nullptr) {
    return 0;
  }
  const char* name = strcmp(body.settings.body_file_name, "-") == 0
                         ? "console input"
                         : body.name;
  say("%s holds a zero byte: send binary files with -base64 or -uuencode, "
      "nothing sent\n",
      name);
  return exit_read_failed;
}

// Fills the body's place behind the header block; a plain body is already
// there.
static void encode_body(const body_source& body, message_buffers* buffers,
                        size_t header_length) {
  const char* data = buffers->body_data;
  size_t size = static_cast<size_t>(buffers->body_size);
  char* place = buffers->message_text + header_length;
  switch (body.settings.encoding) {
    case body_encoding::quoted_printable:
      qp_encode_block(data, size, place);
      break;
    case body_encoding::base64:
      base64_encode_block(data, size, place);
      break;
    case body_encoding::uuencode:
      uuencode_block(data, size, body.name, place);
      break;
    case body_encoding::none:
      // Already in its place, followed by zero bytes.
      break;
  }
}

static void print_progress(const body_source& body,
                           const char* envelope_recipients) {
  const run_settings& settings = body.settings;
  say("Sending %s to %s\n", body.name,
      envelope_recipients[0] != '\0' ? envelope_recipients : "<unspecified>");
  if (settings.subject[0] != '\0') {
    say("Subject:%s\n", settings.subject);
  }
  if (settings.login_name[0] != '\0') {
    say("Login name is %s\n", settings.login_name);
  }
}

// All the network work of a run ends within five minutes plus a second for
// each megabyte of message text, so however slowly a server reads, a
// message goes out at 1 MB/s or is given up. VINTREL_TEST_DEADLINE_MS can
// only make it shorter, for the tests of servers that never end.
static uint64_t network_deadline_ms(size_t text_length) {
  uint64_t deadline = 300000 + text_length / 1000;
  const char* shorter = getenv("VINTREL_TEST_DEADLINE_MS");
  if (shorter != nullptr) {
    char* end = nullptr;
    unsigned long long value = strtoull(shorter, &end, 10);
    if (end != shorter && *end == '\0' && value < deadline) {
      deadline = value;
    }
  }
  return deadline;
}

// One SMTP session; after a failed send the client has already ended the
// session and closed the connection, so it is not closed again here.
static int run_session(const run_settings& settings,
                       const char* envelope_recipients,
                       const char* message_text, size_t text_size,
                       const smtp_security* security) {
  set_network_deadline(network_deadline_ms(text_size));
  smtp_session session;
  session.security = security;
  int result =
      prepare_smtp_message(settings.smtp_server, settings.login_name,
                           envelope_recipients, settings.helo_host, &session);
  if (result == exit_tls_failed || result == exit_auth_failed) {
    return result;
  }
  if (result != 0) {
    return exit_smtp_failed;
  }
  result = send_smtp_message(&session, message_text);
  if (result != 0) {
    return exit_smtp_failed;
  }
  finish_smtp_message(&session);
  close_smtp_socket(&session);
  return exit_sent;
}

int send_message(const run_settings& settings, const char* envelope_recipients,
                 const char* header_block, size_t header_length,
                 const smtp_security* security) {
  char temp_name[path_name_size];
  temp_name[0] = '\0';
  body_source body = {settings, settings.body_file_name};
  if (strcmp(settings.body_file_name, "-") == 0) {
    // Text rules would corrupt a binary file sent encoded.
    bool binary = settings.encoding == body_encoding::base64 ||
                  settings.encoding == body_encoding::uuencode;
    int status = copy_console_input(
        binary ? console_copy::binary : console_copy::text, &temp_name);
    if (temp_name[0] != '\0') {
      body.name = temp_name;
    }
    if (status != 0) {
      // A copy cut short by a full disk would send part of the message as
      // if it were all of it.
      say("error opening temporary file %s, aborting\n", temp_name);
      if (temp_name[0] != '\0') {
        remove_file(temp_name);
      }
      return exit_temp_file;
    }
  }
  message_buffers buffers;
  int exit_code = read_body(body, header_block, header_length, &buffers);
  if (exit_code == 0) {
    exit_code = check_plain_body(body, buffers, header_length);
  }
  if (exit_code == 0) {
    encode_body(body, &buffers, header_length);
  }
  // Console input is private: its copy goes on every path, before any
  // connection is made.
  if (temp_name[0] != '\0') {
    remove_file(temp_name);
  }
  if (exit_code == 0) {
    print_progress(body, envelope_recipients);
    exit_code = run_session(settings, envelope_recipients,
                            buffers.message_text, buffers.text_size, security);
  }
  release_buffers(&buffers);
  return exit_code;
}
