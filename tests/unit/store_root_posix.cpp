/*
 * Gives a test a private directory and points VINTREL_REGISTRY at it, so that values can be
 * planted and read with plain file calls, past the code under test. SetUp has to come first,
 * because the other methods build their paths from root_.
 */
#include "tests/unit/store_root_posix.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

void store_root_test::SetUp() {
  char pattern[] = "/tmp/vintrel-store-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  setenv("VINTREL_REGISTRY", root_.c_str(), 1);
}

void store_root_test::TearDown() {
  unsetenv("VINTREL_REGISTRY");
  std::error_code error;
  fs::remove_all(root_, error);
  EXPECT_FALSE(error) << error.message();
}

std::string store_root_test::key_dir() const {
  return root_ + "/SOFTWARE/Ferrant/Vintrel";
}

void store_root_test::write_value(const char* name, const std::string& bytes) {
  fs::create_directories(key_dir());
  std::ofstream(key_dir() + "/" + name, std::ios::binary) << bytes;
}

std::string store_root_test::read_value(const char* name) const {
  std::ifstream in(key_dir() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string store_root_test::key_entries() const {
  std::set<std::string> names;
  // The iterator promises no order; the set sorts the names, so a test can compare them as one
  // string.
  for (const auto& entry : fs::directory_iterator(key_dir())) {
    names.insert(entry.path().filename().string());
  }
  std::string list;
  for (const std::string& name : names) {
    list += (list.empty() ? "" : " ") + name;
  }
  return list;
}
