#include "defaults/defaults.h"

#include "base/output.h"
#include "platform/store.h"

const char defaults_key_path[] = "SOFTWARE\\Ferrant\\Vintrel";

static const char server_value[] = "SMTP server";
static const char sender_value[] = "Sender";

int load_defaults(char* server, size_t server_size, char* sender,
                  size_t sender_size) {
  store_key* key = nullptr;
  if (store_open_key(defaults_key_path, &key) != 0) {
    return defaults_not_read;
  }
  int status = 0;
  if (store_query_text(key, server_value, server,
                       static_cast<uint32_t>(server_size)) != 0 ||
      store_query_text(key, sender_value, sender,
                       static_cast<uint32_t>(sender_size)) != 0) {
    status = defaults_not_read;
  }
  store_close_key(key);
  return status;
}

int save_defaults(const char* server, const char* sender) {
  store_key* key = nullptr;
  int created = store_create_key(defaults_key_path, &key);
  if (created != 0) {
    say("Error in creating Vintrel key in the registry\n");
    if (created == store_unsafe_path) {
      say("a directory of its path may be changed by users other than "
          "root, or is a symbolic link\n");
    }
    return defaults_key_not_created;
  }
  int status = 0;
  if (store_set_text(key, server_value, server) != 0) {
    say("Error in setting SMTP server value in the registry\n");
    status = defaults_value_not_set;
  } else if (store_set_text(key, sender_value, sender) != 0) {
    say("Error in setting sender address value in the registry\n");
    status = defaults_value_not_set;
  }
  store_close_key(key);
  return status;
}
