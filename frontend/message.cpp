#include "frontend/message.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "encoders/base64.h"
#include "encoders/quoted_printable.h"
#include "encoders/uuencode.h"
#include "frontend/exit_codes.h"
#include "frontend/run_options.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "smtp/reply.h"
#include "smtp/session.h"
#include "smtp/transmit.h"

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

static bool body_is_encoded() {
  return run_options.encode_mime || run_options.encode_base64 ||
         run_options.encode_uuencode;
}

static void release_buffers(message_buffers* buffers) {
  release_buffer(buffers->message_text, buffers->text_size);
  release_buffer(buffers->body_data, buffers->body_data_size);
  *buffers = message_buffers();
}

int message_text_size(uint64_t body_size, uint64_t header_length,
                      uint64_t name_length, size_t* out_size) {
  *out_size = 0;
  if (body_size > max_body_size) {
    return 1;
  }
  // With the body below 4 GiB and the rest small, no term can overflow.
  uint64_t s = body_size;
  uint64_t working = (s + s / 72) * 3 + header_length + name_length + 4097;
  // The longest quoted-printable form: 75 characters for every 24 bytes.
  uint64_t longest_qp = header_length + 3 * s + 3 * (s / 24) + 1;
  uint64_t size = working > longest_qp ? working : longest_qp;
  if (size > SIZE_MAX || s + body_padding > SIZE_MAX) {
    return 1;
  }
  *out_size = static_cast<size_t>(size);
  return 0;
}

static int report_read_error(const char* why) {
  if (!run_options.quiet) {
    printf("error reading %s, aborting\n", run_options.body_file_name);
    if (why != nullptr) {
      printf("%s\n", why);
    }
  }
  return exit_read_failed;
}

// Allocates the buffers for a body of known size and reads it whole, behind
// the header block's copy. Returns 0 or the exit code.
static int read_body_into_buffers(body_file* file, const char* header_block,
                                  size_t header_length,
                                  message_buffers* buffers) {
  size_t body_size = static_cast<size_t>(buffers->body_size);
  buffers->message_text = allocate_buffer(buffers->text_size);
  char* target = buffers->message_text + header_length;
  if (body_is_encoded() && buffers->message_text != nullptr) {
    buffers->body_data_size = body_size + body_padding;
    buffers->body_data = allocate_buffer(buffers->body_data_size);
    target = buffers->body_data;
  }
  if (buffers->message_text == nullptr ||
      (body_is_encoded() && buffers->body_data == nullptr)) {
    return report_read_error("out of memory");
  }
  if (read_body_file(file, target, body_size) != 0) {
    return report_read_error(nullptr);
  }
  memset(target + body_size, 0, body_padding);
  memcpy(buffers->message_text, header_block, header_length);
  return 0;
}

// Opens the body file, checks it, and reads it whole. Returns 0 or the exit
// code.
static int read_body(const char* header_block, size_t header_length,
                     message_buffers* buffers) {
  body_file* file = nullptr;
  if (open_body_file(run_options.body_file_name, &file) != 0) {
    if (!run_options.quiet) {
      printf("error reading %s, aborting\n", run_options.body_file_name);
    }
    return exit_cannot_open;
  }
  int exit_code = 0;
  if (check_disk_file(file) != 0) {
    if (!run_options.quiet) {
      printf("Sorry, I can only mail messages from disk files...\n");
    }
    exit_code = exit_not_disk_file;
  } else if (get_body_file_size(file, &buffers->body_size) != 0) {
    exit_code = report_read_error("the size of the body cannot be had");
  } else if (message_text_size(buffers->body_size, header_length,
                               strlen(run_options.body_file_name),
                               &buffers->text_size) != 0) {
    exit_code = report_read_error("the body is too large to send");
  } else {
    exit_code =
        read_body_into_buffers(file, header_block, header_length, buffers);
  }
  close_body_file(file);
  return exit_code;
}

// Fills the body's place behind the header block: quoted-printable wins
// over base64, base64 over uuencode; without encoding the body is text and
// ends at its first zero byte.
static void encode_body(message_buffers* buffers, size_t header_length) {
  const char* body = buffers->body_data;
  size_t size = static_cast<size_t>(buffers->body_size);
  char* place = buffers->message_text + header_length;
  if (run_options.encode_mime) {
    qp_encode_block(body, size, place);
  } else if (run_options.encode_base64) {
    base64_encode_block(body, size, place);
  } else if (run_options.encode_uuencode) {
    uuencode_block(body, size, run_options.body_file_name, place);
  }
  // A plain body is already in its place, followed by zero bytes.
}

static void print_progress() {
  if (run_options.quiet) {
    return;
  }
  const char* recipients = run_options.envelope_recipients;
  printf("Sending %s to %s\n", run_options.body_file_name,
         recipients[0] != '\0' ? recipients : "<unspecified>");
  if (run_options.subject[0] != '\0') {
    printf("Subject:%s\n", run_options.subject);
  }
  if (run_options.login_name[0] != '\0') {
    printf("Login name is %s\n", run_options.login_name);
  }
}

// One SMTP session; after a failed send the client has already ended the
// session and closed the connection, so it is not closed again here.
static int run_session(const char* message_text) {
  int result = prepare_smtp_message(run_options.login_name,
                                    run_options.envelope_recipients,
                                    run_options.helo_host);
  if (result != 0) {
    return exit_smtp_failed;
  }
  result = send_smtp_message(message_text);
  if (result != 0) {
    return exit_smtp_failed;
  }
  finish_smtp_message();
  close_smtp_socket();
  return exit_sent;
}

int send_message(const char* header_block, size_t header_length) {
  // The name outlives this call: body_file_name refers to it.
  static char temp_name[path_name_size];
  temp_name[0] = '\0';
  if (strcmp(run_options.body_file_name, "-") == 0) {
    int status = copy_console_input(&temp_name);
    if (temp_name[0] != '\0') {
      run_options.body_file_name = temp_name;
    }
    if (status != 0) {
      // A copy cut short by a full disk would send part of the message as
      // if it were all of it.
      if (!run_options.quiet) {
        printf("error opening temporary file %s, aborting\n", temp_name);
      }
      if (temp_name[0] != '\0') {
        remove_file(temp_name);
      }
      return exit_temp_file;
    }
  }
  message_buffers buffers;
  int exit_code = read_body(header_block, header_length, &buffers);
  if (exit_code == 0) {
    encode_body(&buffers, header_length);
  }
  // Console input is private: its copy goes on every path, before any
  // connection is made.
  if (temp_name[0] != '\0') {
    remove_file(temp_name);
  }
  if (exit_code == 0) {
    print_progress();
    exit_code = run_session(buffers.message_text);
  }
  release_buffers(&buffers);
  return exit_code;
}
