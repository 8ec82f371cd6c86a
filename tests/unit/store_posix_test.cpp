#include "platform/store.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "defaults/defaults.h"
#include "frontend/run_options.h"

namespace {

// Each test gets its own store root through VINTREL_REGISTRY.
class PosixStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("VINTREL_REGISTRY", root_.c_str(), 1);
    reset_run_options();
  }
  void TearDown() override {
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    unsetenv("VINTREL_REGISTRY");
  }
  std::string key_dir() const { return root_ + "/SOFTWARE/Ferrant/Vintrel"; }
  void write_value(const char* name, const std::string& bytes) {
    std::string command = "mkdir -p '" + key_dir() + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::ofstream(key_dir() + "/" + name, std::ios::binary) << bytes;
  }
  std::string read_value(const char* name) {
    std::ifstream in(key_dir() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

TEST_F(PosixStore, SaveThenLoadRoundTrips) {
  strcpy(run_options.smtp_server, "mail.example.org:2525");
  strcpy(run_options.sender, "");
  ASSERT_EQ(save_defaults(), 0);
  EXPECT_EQ(read_value("SMTP server"), std::string("mail.example.org:2525\0", 22));
  EXPECT_EQ(read_value("Sender"), std::string("\0", 1));
  reset_run_options();
  EXPECT_EQ(load_defaults(), 0);
  EXPECT_STREQ(run_options.smtp_server, "mail.example.org:2525");
  EXPECT_STREQ(run_options.sender, "");
}

TEST_F(PosixStore, MissingKeyOrValueReadsAsFailure) {
  EXPECT_EQ(load_defaults(), defaults_not_read);
  write_value("SMTP server", std::string("srv\0", 4));
  EXPECT_EQ(load_defaults(), defaults_not_read);
  // The value read before the failing one stays filled.
  EXPECT_STREQ(run_options.smtp_server, "srv");
  EXPECT_STREQ(run_options.sender, "");
}

struct value_case {
  const char* catches;
  std::string bytes;
  int status;
  std::string text;
};

TEST_F(PosixStore, QueryHonoursTheFieldSize) {
  const value_case cases[] = {
      {"255 characters and NUL not read whole",
       std::string(255, 'a') + '\0', 0, std::string(255, 'a')},
      {"256 characters read unterminated", std::string(256, 'a') + '\0', 1, ""},
      {"full field without NUL used", std::string(256, 'a'), 1, ""},
      {"short value written without NUL lost", "by-hand", 0, "by-hand"},
      {"text after the NUL kept", std::string("ab\0cd", 5), 0, "ab"},
  };
  for (const value_case& c : cases) {
    write_value("Sender", c.bytes);
    store_key* key = nullptr;
    ASSERT_EQ(store_open_key(defaults_key_path, &key), 0);
    char field[256];
    EXPECT_EQ(store_query_text(key, "Sender", field, sizeof field) != 0,
              c.status != 0)
        << c.catches;
    EXPECT_EQ(std::string(field), c.text) << c.catches;
    store_close_key(key);
  }
}

TEST_F(PosixStore, SettingReplacesOnlyItsOwnValue) {
  write_value("Other", "keep me");
  strcpy(run_options.smtp_server, "first");
  ASSERT_EQ(save_defaults(), 0);
  strcpy(run_options.smtp_server, "second");
  ASSERT_EQ(save_defaults(), 0);
  EXPECT_EQ(read_value("SMTP server"), std::string("second\0", 7));
  EXPECT_EQ(read_value("Other"), "keep me");
  // No temporary file is left next to the values.
  std::string command = "test $(ls -A '" + key_dir() + "' | wc -l) -eq 3";
  EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
