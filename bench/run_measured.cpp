// Runs one command and prints what it cost: wall time, user and system CPU
// time and peak resident memory of that command alone.
//
//   run_measured INPUT OUTPUT -- PROGRAM [ARG...]
//
// The command reads INPUT on standard input and writes standard output and
// standard error to OUTPUT. One line goes to our standard output:
//   wall_us user_us sys_us maxrss_kib exit_status
// exit_status is the command's exit code, or 128 plus the signal number.
//
// The harness calls this small static program instead of measuring from
// Python: Linux carries the parent's peak memory into a child's ru_maxrss
// across exec, so a child of a big interpreter would report the
// interpreter's memory. This process stays well under a megabyte.

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static long long to_us(const timeval& tv) {
  return tv.tv_sec * 1000000LL + tv.tv_usec;
}

// Opens the input and output files as the child's standard streams.
static int set_up_streams(const char* input, const char* output,
                          posix_spawn_file_actions_t* out_actions) {
  posix_spawn_file_actions_init(out_actions);
  if (posix_spawn_file_actions_addopen(out_actions, 0, input, O_RDONLY, 0) !=
      0) {
    return 1;
  }
  if (posix_spawn_file_actions_addopen(
          out_actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644) != 0) {
    return 1;
  }
  if (posix_spawn_file_actions_adddup2(out_actions, 1, 2) != 0) {
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    printf("usage: run_measured INPUT OUTPUT -- PROGRAM [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  if (set_up_streams(argv[1], argv[2], &actions) != 0) {
    printf("run_measured: cannot set up the streams\n");
    return 2;
  }
  long long start = now_us();
  pid_t pid;
  if (posix_spawn(&pid, argv[4], &actions, nullptr, argv + 4, environ) != 0) {
    printf("run_measured: cannot start %s\n", argv[4]);
    return 2;
  }
  int wait_status = 0;
  rusage usage;
  if (wait4(pid, &wait_status, 0, &usage) != pid) {
    printf("run_measured: wait failed\n");
    return 2;
  }
  long long wall = now_us() - start;
  int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                    : 128 + WTERMSIG(wait_status);
  printf("%lld %lld %lld %ld %d\n", wall, to_us(usage.ru_utime),
         to_us(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
