#include "platform/secret_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct secret_case {
  const char* catches;
  std::string content;
  mode_t mode;
  secret_file_result result;
  const char* secret;
};

const secret_case secret_cases[] = {
    {"the line end kept", "pass word\nsecond line\n", 0600, secret_file_read,
     "pass word"},
    {"a CR of CR LF kept", "pw\r\n", 0400, secret_file_read, "pw"},
    {"a file without a line end refused", "pw", 0600, secret_file_read, "pw"},
    {"a file others can read taken", "pw\n", 0644, secret_file_exposed, ""},
    {"a file the group can read taken", "pw\n", 0640, secret_file_exposed, ""},
    {"a file others can write taken", "pw\n", 0602, secret_file_exposed, ""},
    {"a line longer than the buffer cut silently", std::string(40, 'x'), 0600,
     secret_file_too_long, ""},
    {"a line that fills the buffer refused", std::string(15, 'x') + "\n", 0600,
     secret_file_read, "xxxxxxxxxxxxxxx"},
};

class SecretFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-secret-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    unlink((dir_ + "/f").c_str());
    unlink((dir_ + "/fifo").c_str());
    rmdir((dir_ + "/d").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(SecretFile, ReadsTheFirstLineOfAPrivateRegularFile) {
  for (const secret_case& c : secret_cases) {
    std::string name = dir_ + "/f";
    unlink(name.c_str());
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(c.content.size()),
              write(fd, c.content.data(), c.content.size()));
    close(fd);
    chmod(name.c_str(), c.mode);
    char out[16];
    memset(out, 'Z', sizeof out);
    size_t length = 99;
    EXPECT_EQ(c.result,
              read_secret_file(name.c_str(), out, sizeof out, &length))
        << c.catches;
    EXPECT_EQ(std::string(c.secret), std::string(out, length)) << c.catches;
    EXPECT_EQ(std::string(sizeof out - length, '\0'),
              std::string(out + length, sizeof out - length))
        << c.catches << ": bytes past the secret not wiped";
  }
}

TEST_F(SecretFile, RefusesWhatIsNoRegularFile) {
  ASSERT_EQ(0, mkdir((dir_ + "/d").c_str(), 0700));
  ASSERT_EQ(0, mkfifo((dir_ + "/fifo").c_str(), 0600));
  char out[16];
  size_t length = 0;
  EXPECT_EQ(secret_file_not_regular,
            read_secret_file((dir_ + "/d").c_str(), out, sizeof out, &length));
  EXPECT_EQ(secret_file_not_regular, read_secret_file((dir_ + "/fifo").c_str(),
                                                      out, sizeof out, &length))
      << "a FIFO without a writer waited for or read";
  EXPECT_EQ(
      secret_file_cannot_open,
      read_secret_file((dir_ + "/none").c_str(), out, sizeof out, &length));
}

// Only root can give a file away, and root opens any file: the owner is
// what refuses it. A 0600 file of another user's is that user's to rewrite.
TEST_F(SecretFile, RefusesAFileAnotherUserOwns) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  const struct {
    const char* catches;
    uid_t owner;
    secret_file_result result;
  } rows[] = {
      {"a file of nobody's taken", 65534, secret_file_foreign},
      {"a file of root's refused", 0, secret_file_read},
  };
  std::string name = dir_ + "/f";
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(3, write(fd, "pw\n", 3));
  close(fd);
  for (const auto& row : rows) {
    ASSERT_EQ(0, chown(name.c_str(), row.owner, 0));
    char out[16];
    size_t length = 0;
    EXPECT_EQ(row.result,
              read_secret_file(name.c_str(), out, sizeof out, &length))
        << row.catches;
  }
}

}  // namespace
