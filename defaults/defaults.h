#ifndef DEFAULTS_DEFAULTS_H
#define DEFAULTS_DEFAULTS_H

#include <stddef.h>

// Results of the stored-defaults operations. They are statuses of this
// layer, not exit codes: the run decides what a failure ends with.
constexpr int defaults_key_not_created = 10;
constexpr int defaults_value_not_set = 11;
constexpr int defaults_not_read = 12;

// The key that holds the two stored defaults, under the machine-wide root.
extern const char defaults_key_path[];

// Reads the stored server into the `server_size` bytes at `server` and the
// stored sender into the `sender_size` bytes at `sender`, each with its NUL.
// Returns 0 when the key and both values were read, else defaults_not_read;
// a text whose own read failed is emptied, one read before the failure stays
// filled, and a key that cannot be opened changes neither. Prints nothing.
int load_defaults(char* server, size_t server_size, char* sender,
                  size_t sender_size);

// A stored setting beside the server and sender: the value's name, and its
// text when saving (null: the value is removed) or its buffer of `size`
// bytes when loading.
struct stored_text {
  const char* name;
  const char* text;
  char* buffer;
  size_t size;
};

// Reads each of the `count` values of `texts` into its buffer; one that is
// missing or does not fit reads as empty. Prints nothing.
void load_stored_texts(const stored_text* texts, size_t count);

// Writes `server` and `sender` into the store, then each of the `count`
// values of `extra` (stored, or removed when its text is null). Returns 0,
// defaults_key_not_created when the key cannot be created or opened for
// writing, or defaults_value_not_set when a value cannot be written or
// removed (the later ones are then left as they were); prints the failure
// unless quiet.
int save_defaults(const char* server, const char* sender,
                  const stored_text* extra = nullptr, size_t extra_count = 0);

#endif  // DEFAULTS_DEFAULTS_H
