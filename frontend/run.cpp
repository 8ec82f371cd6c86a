#include "frontend/run.h"

#include "defaults/defaults.h"
#include "frontend/command_line.h"
#include "frontend/exit_codes.h"
#include "frontend/help.h"
#include "frontend/run_options.h"

int run_vintrel(int argc, char** argv) {
  reset_run_options();
  if (argc < 2) {
    print_help();
    return exit_usage;
  }
  scan_flags(argc, argv);
  run_options.body_file_name = argv[1];
  int defaults_status = load_defaults();
  run_options.login_name = run_options.sender;
  run_options.from_address = run_options.sender;
  int exit_code = 0;
  if (parse_options(argc, argv, &exit_code) != 0) {
    return exit_code;
  }
  exit_code = check_parsed_options(defaults_status);
  if (exit_code != 0) {
    return exit_code;
  }
  return exit_sent;
}
