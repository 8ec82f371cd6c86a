/*
 * Builds a settings record whose address, subject and body-file texts never start out null.
 */
#include "frontend/settings.h"

static const char empty_text[] = "";

run_settings::run_settings()
    : login_name(sender),
      from_address(sender),
      to_list(empty_text),
      cc_list(empty_text),
      bcc_list(empty_text),
      subject(empty_text),
      body_file_name(empty_text) {}
