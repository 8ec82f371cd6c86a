/*
 * Keeps the SMTP server, the sender and a list of further settings as text values under one key of
 * the platform's store. Loading and saving share the key path and the two value names, so a change
 * to any of these strings cuts the program off from values stored before. Each operation opens the
 * key itself and closes it before returning a status. Loading is silent, while saving reports its
 * failures through say.
 */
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
  // The || stops at the first failure: if the server cannot be read, the sender is not queried and
  // its buffer keeps what it held.
  if (store_query_text(key, server_value, server,
                       static_cast<uint32_t>(server_size)) != 0 ||
      store_query_text(key, sender_value, sender,
                       static_cast<uint32_t>(sender_size)) != 0) {
    status = defaults_not_read;
  }
  store_close_key(key);
  return status;
}

void load_stored_texts(const stored_text* texts, size_t count) {
  store_key* key = nullptr;
  bool opened = store_open_key(defaults_key_path, &key) == 0;
  for (size_t i = 0; i < count; ++i) {
    const stored_text& value = texts[i];
    // Emptied before the query and even when the key did not open, so a buffer never keeps old
    // text; its size must be at least 1.
    value.buffer[0] = '\0';
    if (opened) {
      store_query_text(key, value.name, value.buffer,
                       static_cast<uint32_t>(value.size));
    }
  }
  store_close_key(key);
}

// Stores or removes each of the `count` values of `extra`, in order; stops
// at the first that fails.
static int save_extra(store_key* key, const stored_text* extra, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const stored_text& value = extra[i];
    // A null text asks for removal, whereas an empty text is still stored as a value.
    int status = value.text != nullptr
                     ? store_set_text(key, value.name, value.text)
                     : store_delete_value(key, value.name);
    if (status != 0) {
      say("Error in setting %s value in the registry\n", value.name);
      return defaults_value_not_set;
    }
  }
  return 0;
}

int save_defaults(const char* server, const char* sender,
                  const stored_text* extra, size_t extra_count) {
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
  // Values are written one after another with no rollback: if the sender fails, the new server
  // stays stored and the extra values are not touched.
  if (store_set_text(key, server_value, server) != 0) {
    say("Error in setting SMTP server value in the registry\n");
    status = defaults_value_not_set;
  } else if (store_set_text(key, sender_value, sender) != 0) {
    say("Error in setting sender address value in the registry\n");
    status = defaults_value_not_set;
  } else {
    status = save_extra(key, extra, extra_count);
  }
  store_close_key(key);
  return status;
}
