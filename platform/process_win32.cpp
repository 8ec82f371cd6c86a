#include "platform/process.h"

#include <stdlib.h>
#include <string.h>

// platform/tls.h brings winsock2.h, which must come before windows.h.
#include "platform/tls.h"

#include <windows.h>

// Windows has no signal for a closed pipe: the write fails and reports it.
void ignore_broken_pipes() {}

void guard_process_secrets() {}

void remove_environment_secret(const char* name) {
  // The C runtime keeps a copy of the environment of its own; the system
  // keeps the process's.
  char* value = getenv(name);
  if (value != nullptr) {
    tls_wipe(value, strlen(value));
  }
  char removal[64];
  size_t length = strlen(name);
  if (length + 2 <= sizeof removal) {
    memcpy(removal, name, length);
    removal[length] = '=';
    removal[length + 1] = '\0';
    _putenv(removal);
  }
  SetEnvironmentVariableA(name, nullptr);
}
