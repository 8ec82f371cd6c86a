#include "frontend/run.h"

#include <stdio.h>

#include "defaults/defaults.h"
#include "frontend/command_line.h"
#include "frontend/exit_codes.h"
#include "frontend/header.h"
#include "frontend/help.h"
#include "frontend/message.h"
#include "frontend/recipients.h"
#include "frontend/run_options.h"
#include "smtp/session.h"

// Parses the command line and runs its checks. Returns 0 when a message is
// to be sent, else the run ends with `*out_exit_code`.
static int parse_command_line(int argc, char** argv, int* out_exit_code) {
  if (argc < 2) {
    print_help();
    *out_exit_code = exit_usage;
    return 1;
  }
  scan_flags(argc, argv);
  run_options.body_file_name = argv[1];
  int defaults_status = load_defaults();
  run_options.login_name = run_options.sender;
  run_options.from_address = run_options.sender;
  if (parse_options(argc, argv, out_exit_code) != 0) {
    return 1;
  }
  *out_exit_code = check_parsed_options(defaults_status);
  return *out_exit_code;
}

// Everything that can refuse the run is settled before the body is taken
// in, so a refused run makes no temporary file and sends nothing.
static int compose_and_send() {
  int exit_code = check_header_values();
  if (exit_code != 0) {
    return exit_code;
  }
  if (build_envelope_recipients() != 0) {
    if (!run_options.quiet) {
      printf("out of memory, nothing sent\n");
    }
    return exit_read_failed;
  }
  exit_code = check_envelope_values(run_options.login_name,
                                    run_options.envelope_recipients,
                                    run_options.helo_host);
  // The header block names the body file as typed, "-" for console input.
  static char header_block[header_block_size];
  size_t header_length = 0;
  if (exit_code == 0) {
    exit_code = compose_header_block(header_block, &header_length);
  }
  if (exit_code == 0) {
    exit_code = send_message(header_block, header_length);
  }
  free_envelope_recipients();
  return exit_code;
}

int run_vintrel(int argc, char** argv) {
  reset_run_options();
  int exit_code = 0;
  if (parse_command_line(argc, argv, &exit_code) != 0) {
    return exit_code;
  }
  return compose_and_send();
}
