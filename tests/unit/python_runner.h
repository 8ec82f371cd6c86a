#ifndef TESTS_UNIT_PYTHON_RUNNER_H
#define TESTS_UNIT_PYTHON_RUNNER_H

#include <string>

// The Python with Debian's packages; the first python3 on PATH lacks them.
extern const char python_path[];

// True when python_path can be run from this test program.
bool python_runnable();

// Runs python_path with the files `script`, `in` and `out` (names as this
// program sees them) as `python3 SCRIPT IN OUT`, and waits for it. Returns
// 0 when it exited with 0; 1 when it failed or could not be started.
int run_python_with_files(const std::string& script, const std::string& in,
                          const std::string& out);

#endif  // TESTS_UNIT_PYTHON_RUNNER_H
