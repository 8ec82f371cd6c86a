#include "tests/unit/sample_bodies.h"

#include <random>
#include <string>

std::string random_body(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string body(size, '\0');
  for (char& c : body) {
    c = static_cast<char>(generator() & 0xFF);
  }
  return body;
}

std::string text_body(size_t size, unsigned seed) {
  static const char* const pieces[] = {"Dear customer",
                                       "order",
                                       "=",
                                       "total: 12.50",
                                       "\t",
                                       "  ",
                                       "caf\xE9",
                                       "na\xEFve",
                                       "line",
                                       "~!",
                                       "reply",
                                       "a=b",
                                       " ",
                                       "x",
                                       "\r"};
  constexpr size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::mt19937 generator(seed);
  std::string body;
  while (body.size() < size) {
    size_t target =
        generator() % 3 == 0 ? 70 + generator() % 11 : generator() % 60;
    size_t start = body.size();
    while (body.size() - start < target) {
      body += pieces[generator() % piece_count];
      if (generator() % 2 == 0) {
        body += ' ';
      }
    }
    body += generator() % 4 == 0 ? "\r\n" : "\n";
  }
  body.resize(size);
  return body;
}
