#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// Standard input from a file of `text`, the temporary directory a fresh
// one, for one test; everything is put back after it.
class ConsoleCopy : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-console-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    const char* old = getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    old_tmpdir_ = old != nullptr ? old : "";
    setenv("TMPDIR", dir_.c_str(), 1);
    saved_stdin_ = dup(0);
    ASSERT_GE(saved_stdin_, 0);
  }
  void TearDown() override {
    dup2(saved_stdin_, 0);
    close(saved_stdin_);
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    EXPECT_FALSE(error) << error.message();
  }
  void input(const std::string& text) {
    std::string path = dir_ + "/input";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()),
              write(fd, text.data(), text.size()));
    close(fd);
    fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, dup2(fd, 0));
    close(fd);
  }

  std::string dir_;

 private:
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
  int saved_stdin_ = -1;
};

// A copy that could not be written whole (a full disk, here a file size
// limit) must fail the run: sending what fitted would lose the rest of the
// message without a word. The visitor's text is not left behind.
TEST_F(ConsoleCopy, FailedWriteIsReportedAndNothingLeft) {
  for (console_copy mode : {console_copy::text, console_copy::binary}) {
    input(std::string(5000, 'x') + "\n");
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small = saved;
    small.rlim_cur = 1000;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    char name[path_name_size];
    body_file* file = nullptr;
    int status = copy_console_input(mode, &name, &file);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_NE(0, status) << "a shortened copy was taken as the whole input";
    EXPECT_EQ(nullptr, file);
    ASSERT_NE('\0', name[0]) << "the file made is not named for the message";
    EXPECT_NE(0, access(name, F_OK)) << "the partial copy was left behind";
  }
}

struct copy_case {
  const char* catches;
  console_copy mode;
  std::string copied;
};

// The input holds what the text rules change: LF, CR LF, a zero byte and
// 0x1A, which ends text input from a file.
const std::string console_bytes("a\nb\r\nc\0d\x1a\xff", 10);
const copy_case copy_cases[] = {
    {"text rules not applied", console_copy::text,
     std::string("a\r\nb\r\nc\0d", 9)},
    {"binary input changed by the text rules", console_copy::binary,
     console_bytes},
};

TEST_F(ConsoleCopy, WholeCopySucceeds) {
  for (const copy_case& c : copy_cases) {
    input(console_bytes);
    char name[path_name_size];
    body_file* file = nullptr;
    ASSERT_EQ(0, copy_console_input(c.mode, &name, &file)) << c.catches;
    // Read back through the descriptor made: the name is already gone, so
    // nobody could have put another file in its place.
    EXPECT_NE(0, access(name, F_OK)) << c.catches;
    uint64_t size = 0;
    ASSERT_EQ(0, get_body_file_size(file, &size));
    std::string copy(size, '\0');
    size_t count = 0;
    EXPECT_EQ(0, read_body_chunk(file, &copy[0], size, &count));
    EXPECT_EQ(size, count);
    close_body_file(file);
    EXPECT_EQ(c.copied, copy) << c.catches;
  }
}

}  // namespace
