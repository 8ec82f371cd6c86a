#include "platform/store.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "defaults/defaults.h"
#include "tests/unit/store_root_posix.h"

namespace {

class PosixStore : public store_root_test {};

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
  store_key* key = nullptr;
  ASSERT_EQ(store_create_key(defaults_key_path, &key), 0);
  ASSERT_EQ(store_set_text(key, "SMTP server", "first"), 0);
  ASSERT_EQ(store_set_text(key, "SMTP server", "second"), 0);
  store_close_key(key);
  EXPECT_EQ(read_value("SMTP server"), std::string("second\0", 7));
  EXPECT_EQ(read_value("Other"), "keep me");
  // No temporary file is left next to the values.
  EXPECT_EQ(key_entries(), "Other SMTP server");
}

}  // namespace
