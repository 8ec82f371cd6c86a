#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

// True when `a` and `b` are the same text without regard to letter case.
bool text_equal_nocase(const char* a, const char* b);

// True when `a` and `b` are the same text, letter case included.
bool text_equal(const char* a, const char* b);

// The position of the character after the one at `p` in the system's
// multibyte code page; `p` itself at the end of the text.
const char* next_char(const char* p);

// True when `c` separates the components of a path: ":" and the backslash
// on every system, "/" too on POSIX systems.
bool is_path_separator(char c);

#endif  // PLATFORM_TEXT_H
