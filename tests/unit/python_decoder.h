#ifndef TESTS_UNIT_PYTHON_DECODER_H
#define TESTS_UNIT_PYTHON_DECODER_H

#include <string>

// Returned by run_python_decoder when the build's Python (VINTREL_PYTHON)
// is not there.
constexpr int python_missing = 2;

// Runs the Python program `script` with the build's Python (which has
// Debian's packages) as `python3 SCRIPT IN OUT`, where IN is a temporary
// file holding `input` and OUT a temporary file whose content becomes
// `*out`. Returns 0; python_missing; or 1 when the script failed or the
// files could not be made.
int run_python_decoder(const char* script, const std::string& input,
                       std::string* out);

#endif  // TESTS_UNIT_PYTHON_DECODER_H
