#include "platform/tls.h"

#include <stdio.h>
#include <windows.h>

// The Windows build has no TLS yet: every session is refused, and the run
// says so, before anything goes out in clear.

bool tls_available() { return false; }

tls_result tls_open(net_socket, const tls_request&, tls_session** out,
                    char (&reason)[tls_reason_size]) {
  *out = nullptr;
  snprintf(reason, sizeof reason, "TLS is not available in this build");
  return tls_unavailable;
}

tls_result tls_handshake(tls_session*, char (&reason)[tls_reason_size]) {
  snprintf(reason, sizeof reason, "TLS is not available in this build");
  return tls_unavailable;
}

tls_result tls_read(tls_session*, char*, uint32_t, uint32_t*) {
  return tls_unavailable;
}

tls_result tls_write(tls_session*, const char*, uint32_t, uint32_t*) {
  return tls_unavailable;
}

void tls_close(tls_session*) {}

void tls_wipe(void* data, size_t size) { SecureZeroMemory(data, size); }
