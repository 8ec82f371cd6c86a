/*
 * Holds the one settings record of a run and resets it by whole-record assignment; the
 * self-referring texts are set after that.
 */
#include "frontend/run_options.h"

run_settings run_options;

void reset_run_options() {
  static const char empty_text[] = "";
  run_options = run_settings{};
  run_options.login_name = run_options.sender;
  run_options.from_address = run_options.sender;
  run_options.to_list = empty_text;
  run_options.cc_list = empty_text;
  run_options.bcc_list = empty_text;
  run_options.subject = empty_text;
  run_options.body_file_name = empty_text;
}
