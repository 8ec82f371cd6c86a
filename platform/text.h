#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

// True when `a` and `b` are the same text without regard to letter case.
bool text_equal_nocase(const char* a, const char* b);

// True when `a` and `b` are the same text, letter case included.
bool text_equal(const char* a, const char* b);

// The position of the character after the one at `p` in the system's
// multibyte code page; `p` itself at the end of the text.
const char* next_char(const char* p);

#endif  // PLATFORM_TEXT_H
