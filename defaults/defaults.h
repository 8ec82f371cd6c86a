#ifndef DEFAULTS_DEFAULTS_H
#define DEFAULTS_DEFAULTS_H

// Results of the stored-defaults operations.
constexpr int defaults_key_not_created = 10;
constexpr int defaults_value_not_set = 11;
constexpr int defaults_not_read = 12;

// The key that holds the two stored defaults, under the machine-wide root.
extern const char defaults_key_path[];

// Fills run_options.smtp_server and run_options.sender from the store.
// Returns 0 when the key and both values were read, else 12; a field whose
// own read failed stays empty, fields read before the failure stay filled.
// Prints nothing.
int load_defaults();

// Writes run_options.smtp_server and run_options.sender into the store.
// Returns 0, 10 when the key cannot be created or opened for writing, or 11
// when a value cannot be written; prints the failure unless quiet.
int save_defaults();

#endif  // DEFAULTS_DEFAULTS_H
