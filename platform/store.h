#ifndef PLATFORM_STORE_H
#define PLATFORM_STORE_H

#include <stdint.h>

// The machine-wide store of named texts under a key path (the registry under
// HKEY_LOCAL_MACHINE on Windows; a directory tree on POSIX systems, rooted at
// $VINTREL_REGISTRY or /etc/vintrel). Key paths use "\\" between parts.

struct store_key;

// Returned by store_create_key when the key cannot be created or opened.
constexpr int store_not_created = 1;
// Returned by store_create_key, on POSIX systems when running as root, when
// a directory on the store's path could let another user decide where the
// values go: one that group or others may write (a sticky one such as /tmp
// excepted), one not owned by root, or a symbolic link.
constexpr int store_unsafe_path = 2;

// Opens the key at `path` for writing, creating it and any missing keys
// above it. On 0 `*out` holds a key to release with store_close_key;
// otherwise store_not_created or store_unsafe_path.
int store_create_key(const char* path, store_key** out);

// Opens the existing key at `path` for reading. On 0 `*out` holds a key to
// release with store_close_key.
int store_open_key(const char* path, store_key** out);

// Stores `text` with its terminating NUL as the value `name`, replacing any
// older value whole. Returns 0 when stored.
int store_set_text(store_key* key, const char* name, const char* text);

// Reads the value `name` into the `size` bytes at `out`. Returns 0 when the
// value fits and `out` holds a NUL-terminated text; nonzero when the value is
// missing, unreadable or longer than `size` allows (then `out` is empty).
int store_query_text(store_key* key, const char* name, char* out,
                     uint32_t size);

// Removes the value `name` from a key opened for writing. Returns 0 when
// the value is gone, also when there was none; nonzero when it stays.
int store_delete_value(store_key* key, const char* name);

// Releases a key. Null is allowed.
void store_close_key(store_key* key);

#endif  // PLATFORM_STORE_H
