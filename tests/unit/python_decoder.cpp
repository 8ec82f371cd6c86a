/*
 * Sends a test's bytes through a Python script by way of three temporary files and gives one
 * status for the whole trip. Each step runs only while the status is still 0, and the files are
 * removed whichever step failed.
 */
#include "tests/unit/python_decoder.h"

#include <stdio.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/unit/python_runner.h"

namespace {

std::string temp_name(const char* suffix) {
  // Seeded once per process and then advanced, so the three names of one run differ and test
  // processes running side by side are unlikely to meet.
  static std::mt19937_64 generator{std::random_device{}()};
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    folder = ".";
  }
  std::string name = "vintrel-decoder-" + std::to_string(generator()) + suffix;
  return (folder / name).string();
}

int write_file(const std::string& path, const std::string& data) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 1;
  }
  size_t written = fwrite(data.data(), 1, data.size(), file);
  int closed = fclose(file);
  // fclose flushes what fwrite buffered, so a full disk may show only in its result.
  return written == data.size() && closed == 0 ? 0 : 1;
}

int read_file(const std::string& path, std::string* out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return 1;
  }
  out->clear();
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    out->append(buffer, got);
  }
  fclose(file);
  return 0;
}

}  // namespace

int run_python_decoder(const char* script, const std::string& input,
                       std::string* out) {
  if (!python_runnable()) {
    return python_missing;
  }
  std::string script_path = temp_name(".py");
  std::string in_path = temp_name(".in");
  std::string out_path = temp_name(".out");
  int status = write_file(script_path, script);
  if (status == 0) {
    status = write_file(in_path, input);
  }
  if (status == 0) {
    status = run_python_with_files(script_path, in_path, out_path);
  }
  if (status == 0) {
    status = read_file(out_path, out);
  }
  remove(script_path.c_str());
  remove(in_path.c_str());
  remove(out_path.c_str());
  return status;
}
