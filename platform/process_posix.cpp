#include "platform/process.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/tls.h"

void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

void guard_process_secrets() {
  // A crash would otherwise leave the secret in a core file, whose place
  // the caller's system chooses; not dumpable also closes ptrace and
  // /proc/PID/mem to the user's other processes.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

void remove_environment_secret(const char* name) {
  // The entry lies where the kernel put the environment at start, which is
  // what /proc/PID/environ shows: unsetenv alone drops only the pointer.
  size_t length = strlen(name);
  char* entry = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncmp(*e, name, length) == 0 && (*e)[length] == '=') {
      entry = *e;
      break;
    }
  }
  unsetenv(name);
  if (entry != nullptr) {
    tls_wipe(entry, strlen(entry));
  }
}
