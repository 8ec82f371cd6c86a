/*
 * Forks a child that applies the guard, reads its own dumpable flag and core limits back, and
 * hands them to the parent as bits of its exit status.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so that the test process keeps its own settings.
TEST(ProcessGuard, NoCoreFileAndNoAttachOnceASecretIsNear) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    guard_process_secrets();
    // Starts at nonzero limits, so a getrlimit that fails shows as faults 2 and 4 instead of
    // passing as zero.
    struct rlimit core = {1, 1};
    getrlimit(RLIMIT_CORE, &core);
    int faults = (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0 ? 1 : 0) |
                 (core.rlim_cur != 0 ? 2 : 0) | (core.rlim_max != 0 ? 4 : 0);
    _exit(faults);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  int faults = WEXITSTATUS(status);
  EXPECT_EQ(0, faults & 1) << "the process stayed dumpable";
  EXPECT_EQ(0, faults & 2) << "a core file could still be written";
  EXPECT_EQ(0, faults & 4) << "the core limit could be raised again";
}

}  // namespace
