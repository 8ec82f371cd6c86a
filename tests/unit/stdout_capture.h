#ifndef TESTS_UNIT_STDOUT_CAPTURE_H
#define TESTS_UNIT_STDOUT_CAPTURE_H

#include <string>

// Captures what the code under test prints on standard output.
class stdout_capture {
 public:
  stdout_capture();
  ~stdout_capture();
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;
  // Stops capturing (once) and returns what was printed.
  std::string text();

 private:
  bool capturing_;
  std::string text_;
};

#endif  // TESTS_UNIT_STDOUT_CAPTURE_H
