/*
 * Runs the build's interpreter through the shell, each file name in double quotes so that a blank
 * in a path does not split it in two.
 */
#include "tests/unit/python_runner.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

// The build names the interpreter (VINTREL_PYTHON in CMake).
const char python_path[] = VINTREL_PYTHON;

bool python_runnable() { return access(python_path, X_OK) == 0; }

int run_python_with_files(const std::string& script, const std::string& in,
                          const std::string& out) {
  std::string command = std::string(python_path) + " \"" + script + "\" \"" +
                        in + "\" \"" + out + "\"";
  return system(command.c_str()) == 0 ? 0 : 1;
}
