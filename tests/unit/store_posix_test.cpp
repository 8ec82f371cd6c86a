/*
 * Tests the store whose values are plain files: each test gets an empty root directory from
 * store_root_test, then either plants files and reads them through the store_* calls, or writes
 * through the calls and looks at the files. A value is one file in the key's directory, named
 * after the value and holding its bytes. The last two tests look at the modes of what is created
 * and at the paths root must refuse.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "defaults/defaults.h"
#include "platform/store.h"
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
  // The field holds 256 bytes, so 255 characters and their NUL just fit. With 256 characters no
  // room is left for the NUL, and the query must fail whether or not the file has one.
  const value_case cases[] = {
      {"255 characters and NUL not read whole", std::string(255, 'a') + '\0', 0,
       std::string(255, 'a')},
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
    // Both sides are reduced to zero or nonzero, so a 1 in a row stands for any failure code.
    EXPECT_EQ(store_query_text(key, "Sender", field, sizeof field) != 0,
              c.status != 0)
        << c.catches;
    // This is checked after a failure too: the field must then hold a terminated empty text, as
    // std::string(field) reads on until it meets a NUL.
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
  // The count of 7 takes in the NUL after the six letters, so the file must hold the terminator as
  // well as the text.
  EXPECT_EQ(read_value("SMTP server"), std::string("second\0", 7));
  EXPECT_EQ(read_value("Other"), "keep me");
  // No temporary file is left next to the values.
  EXPECT_EQ(key_entries(), "Other SMTP server");
}

TEST_F(PosixStore, DeletingRemovesOnlyItsOwnValue) {
  write_value("Other", "keep me");
  write_value("Pass file", "/etc/p");
  store_key* key = nullptr;
  ASSERT_EQ(store_create_key(defaults_key_path, &key), 0);
  EXPECT_EQ(store_delete_value(key, "Pass file"), 0);
  EXPECT_EQ(store_delete_value(key, "Pass file"), 0)
      << "a value that is already gone counted as a failure";
  store_close_key(key);
  EXPECT_EQ(key_entries(), "Other");
}

}  // namespace

namespace {

// The modes of what -install makes do not depend on the caller's umask:
// with 077, every user but root would be locked out of the defaults.
TEST_F(PosixStore, CreatesReadableDirectoriesAndValuesWhateverTheUmask) {
  mode_t old_mask = umask(077);
  store_key* key = nullptr;
  int status = store_create_key(defaults_key_path, &key);
  if (status == 0) {
    status = store_set_text(key, "Sender", "me");
    store_close_key(key);
  }
  // The mask belongs to the whole process. It is put back before the first ASSERT, which could
  // leave the function and hand 077 on to later tests.
  umask(old_mask);
  ASSERT_EQ(0, status);
  for (const std::string& dir :
       {root_ + "/SOFTWARE", root_ + "/SOFTWARE/Ferrant", key_dir()}) {
    struct stat info;
    ASSERT_EQ(0, stat(dir.c_str(), &info)) << dir;
    // Masking with 07777 keeps the set-id and sticky bits in the comparison, so these must be
    // clear too.
    EXPECT_EQ(0755u, info.st_mode & 07777) << dir;
  }
  struct stat info;
  ASSERT_EQ(0, stat((key_dir() + "/Sender").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 07777);
}

// Run as root, -install must not write where another user can redirect it.
TEST_F(PosixStore, RootRefusesAPathOthersCanChange) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the checks apply to root's writes only";
  }
  const std::string elsewhere = root_ + "/elsewhere";
  struct {
    const char* catches;
    void (*spoil)(const std::string& root, const std::string& elsewhere);
  } cases[] = {
      {"a directory all may write trusted",
       [](const std::string& root, const std::string&) {
         mkdir((root + "/SOFTWARE").c_str(), 0755);
         // chmod sets the mode exactly, while the umask cuts the mode given to mkdir: under 022,
         // 0777 would become 0755 and the row would test nothing.
         chmod((root + "/SOFTWARE").c_str(), 0777);
       }},
      {"a directory another user owns trusted",
       [](const std::string& root, const std::string&) {
         mkdir((root + "/SOFTWARE").c_str(), 0755);
         mkdir((root + "/SOFTWARE/Ferrant").c_str(), 0755);
         chown((root + "/SOFTWARE/Ferrant").c_str(), 65534, 65534);
       }},
      {"a planted symbolic link followed",
       [](const std::string& root, const std::string& other) {
         mkdir((root + "/SOFTWARE").c_str(), 0755);
         mkdir(other.c_str(), 0755);
         symlink(other.c_str(), (root + "/SOFTWARE/Ferrant").c_str());
       }},
  };
  for (const auto& c : cases) {
    // The fixture's own steps are called by hand to give each row a new root directory; the
    // framework's TearDown removes the last one.
    TearDown();
    SetUp();
    c.spoil(root_, elsewhere);
    store_key* key = nullptr;
    EXPECT_EQ(store_unsafe_path, store_create_key(defaults_key_path, &key))
        << c.catches;
    store_close_key(key);
    struct stat info;
    EXPECT_NE(0, stat((elsewhere + "/Vintrel").c_str(), &info)) << c.catches;
  }
  // A sticky directory such as /tmp is fine: others cannot swap root's
  // entries in it.
  TearDown();
  SetUp();
  mkdir((root_ + "/SOFTWARE").c_str(), 0755);
  // The sticky bit is all that sets this mode apart from the 0777 refused in the first row.
  chmod((root_ + "/SOFTWARE").c_str(), 01777);
  store_key* key = nullptr;
  EXPECT_EQ(0, store_create_key(defaults_key_path, &key));
  store_close_key(key);
}

}  // namespace
