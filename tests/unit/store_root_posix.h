#ifndef TESTS_UNIT_STORE_ROOT_POSIX_H
#define TESTS_UNIT_STORE_ROOT_POSIX_H

#include <gtest/gtest.h>

#include <string>

// A test with a store of its own: a new directory named by VINTREL_REGISTRY
// for the test's length, removed with all it holds afterwards.
class store_root_test : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The directory of the defaults' key.
  std::string key_dir() const;
  // Writes `bytes` as the value `name`, making the key's directories.
  void write_value(const char* name, const std::string& bytes);
  // The bytes of the value `name`; empty when it cannot be read.
  std::string read_value(const char* name) const;
  // The names in the key's directory, sorted.
  std::string key_entries() const;

  std::string root_;
};

#endif  // TESTS_UNIT_STORE_ROOT_POSIX_H
