/*
 * Saves the default server and sender to a store under the test's own root and loads them again,
 * checking the status, the buffers and the printed line. Values are also read raw, so that a
 * mistake made alike in saving and loading still shows. Failures are brought about by putting a
 * file or directory where the store needs the other kind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/output.h"
#include "defaults/defaults.h"
#include "tests/unit/stdout_capture.h"
#include "tests/unit/store_root_posix.h"

namespace {

class Defaults : public store_root_test {
 protected:
  // The quiet setting outlives a test, so it is put back here before each one.
  void SetUp() override {
    store_root_test::SetUp();
    set_quiet(false);
  }
  int load() {
    return load_defaults(server_, sizeof server_, sender_, sizeof sender_);
  }
  // The starting text tells a buffer that load_defaults left alone from one it emptied.
  char server_[256] = "untouched";
  char sender_[256] = "untouched";
};

TEST_F(Defaults, SaveThenLoadRoundTrips) {
  stdout_capture out;
  ASSERT_EQ(0, save_defaults("mail.example.org:2525", ""));
  // 22 counts the 21 characters of the text and the zero byte stored after them.
  EXPECT_EQ(std::string("mail.example.org:2525\0", 22),
            read_value("SMTP server"));
  EXPECT_EQ(std::string("\0", 1), read_value("Sender"));
  EXPECT_EQ(0, load());
  EXPECT_STREQ("mail.example.org:2525", server_);
  EXPECT_STREQ("", sender_);
  EXPECT_EQ("", out.text());
}

TEST_F(Defaults, MissingKeyOrValueReadsAsNotRead) {
  EXPECT_EQ(defaults_not_read, load());
  EXPECT_STREQ("untouched", server_) << "a missing key changed a text";
  write_value("SMTP server", std::string("srv\0", 4));
  EXPECT_EQ(defaults_not_read, load());
  // The value read before the missing one stays filled.
  EXPECT_STREQ("srv", server_);
  // With the key there, a missing value empties its buffer; only a missing key leaves "untouched"
  // standing.
  EXPECT_STREQ("", sender_);
}

// What -install reports when the store cannot take the values: the key or
// a value, each with its own status and line.
TEST_F(Defaults, FailedSaveGivesItsStatusAndLine) {
  struct {
    const char* catches;
    void (*spoil)(Defaults* t);
    int status;
    const char* printed;
  } cases[] = {
      {"a key under a plain file taken as made",
       [](Defaults* t) {
         std::ofstream(t->root_ + "/SOFTWARE") << "not a directory";
       },
       defaults_key_not_created,
       "Error in creating Vintrel key in the registry\n"},
      {"a value that cannot be replaced taken as written",
       [](Defaults* t) {
         std::filesystem::create_directories(t->key_dir() + "/Sender");
       },
       defaults_value_not_set,
       "Error in setting sender address value in the registry\n"},
  };
  for (const auto& c : cases) {
    // What a case spoils stays in the store, so each one gets a new root. TearDown comes first
    // because gtest has already run SetUp once.
    TearDown();
    SetUp();
    c.spoil(this);
    stdout_capture out;
    EXPECT_EQ(c.status, save_defaults("srv", "me")) << c.catches;
    EXPECT_EQ(c.printed, out.text()) << c.catches;
  }
  // The server went in before the sender failed.
  EXPECT_EQ(std::string("srv\0", 4), read_value("SMTP server"));
}

TEST_F(Defaults, QuietFailurePrintsNothing) {
  std::ofstream(root_ + "/SOFTWARE") << "not a directory";
  set_quiet(true);
  stdout_capture out;
  EXPECT_EQ(defaults_key_not_created, save_defaults("srv", "me"));
  EXPECT_EQ("", out.text());
  set_quiet(false);
}

}  // namespace
