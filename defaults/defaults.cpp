#include "defaults/defaults.h"

#include <stdio.h>

#include "frontend/run_options.h"
#include "platform/store.h"

const char defaults_key_path[] = "SOFTWARE\\Ferrant\\Vintrel";

static const char server_value[] = "SMTP server";
static const char sender_value[] = "Sender";

int load_defaults() {
  store_key* key = nullptr;
  if (store_open_key(defaults_key_path, &key) != 0) {
    return defaults_not_read;
  }
  int status = 0;
  if (store_query_text(key, server_value, run_options.smtp_server,
                       sizeof run_options.smtp_server) != 0 ||
      store_query_text(key, sender_value, run_options.sender,
                       sizeof run_options.sender) != 0) {
    status = defaults_not_read;
  }
  store_close_key(key);
  return status;
}

int save_defaults() {
  store_key* key = nullptr;
  if (store_create_key(defaults_key_path, &key) != 0) {
    if (!run_options.quiet) {
      printf("Error in creating Vintrel key in the registry\n");
    }
    return defaults_key_not_created;
  }
  int status = 0;
  if (store_set_text(key, server_value, run_options.smtp_server) != 0) {
    if (!run_options.quiet) {
      printf("Error in setting SMTP server value in the registry\n");
    }
    status = defaults_value_not_set;
  } else if (store_set_text(key, sender_value, run_options.sender) != 0) {
    if (!run_options.quiet) {
      printf("Error in setting sender address value in the registry\n");
    }
    status = defaults_value_not_set;
  }
  store_close_key(key);
  return status;
}
