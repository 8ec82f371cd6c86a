#include "platform/random.h"

#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

// RtlGenRandom (advapi32.dll, exported as SystemFunction036): the system's
// generator, with no DLL beyond those of Windows.
int system_random_bytes(unsigned char* out, size_t size) {
  while (size > 0) {
    ULONG part = size > 0x10000 ? 0x10000 : static_cast<ULONG>(size);
    if (!RtlGenRandom(out, part)) {
      return 1;
    }
    out += part;
    size -= part;
  }
  return 0;
}

unsigned long current_process_id() {
  return static_cast<unsigned long>(GetCurrentProcessId());
}
