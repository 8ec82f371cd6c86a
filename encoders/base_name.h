#ifndef ENCODERS_BASE_NAME_H
#define ENCODERS_BASE_NAME_H

// The last component of `path`: the position just after its last path
// separator (see is_path_separator), or `path` itself when it has none.
// Points into `path`; nothing is copied. A path ending in a separator
// gives the empty text.
const char* base_file_name(const char* path);

#endif  // ENCODERS_BASE_NAME_H
