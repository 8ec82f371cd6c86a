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

// Writes `server` and `sender` into the store. Returns 0,
// defaults_key_not_created when the key cannot be created or opened for
// writing, or defaults_value_not_set when a value cannot be written; prints
// the failure unless quiet.
int save_defaults(const char* server, const char* sender);

#endif  // DEFAULTS_DEFAULTS_H
