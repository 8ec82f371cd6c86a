#ifndef TESTS_UNIT_SAMPLE_BODIES_H
#define TESTS_UNIT_SAMPLE_BODIES_H

#include <stddef.h>

#include <string>

// `size` bytes of every value 0 to 255, the same for the same `seed`.
std::string random_body(size_t size, unsigned seed);

// `size` bytes of mail-like text, the same for the same `seed`: lines of
// varied length ended by LF or CR LF, with tabs, trailing blanks, "=",
// 8-bit letters, a lone CR now and then, and lines of 70 to 80 characters.
std::string text_body(size_t size, unsigned seed);

#endif  // TESTS_UNIT_SAMPLE_BODIES_H
