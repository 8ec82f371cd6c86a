/*
 * Prints a status code as text, using the code's distance from GS_NO_MEMORY as the index into a
 * table of messages, and falls back to the bare number for a code outside the table.
 */
#include "socket/status.h"

#include "base/output.h"

// The messages of GS_NO_MEMORY to GS_TLS_FAILED, in code order.
static const char* const status_messages[] = {
    "Error: Malloc failed (possibly out of memory).",
    "Error: Error sending data.",
    "Error: Error initializing gensock.dll.",
    "Error: Version not supported.",
    "Error: The winsock version specified by gensock is not supported by "
    "this winsock.dll.",
    "Error: Network not ready.",
    "Error: Can't resolve (mailserver) hostname.",
    "Error: Can't create a socket (too many simultaneous links?)",
    "Error: Error reading socket.",
    "Error: Not a socket.",
    "Error: Busy.",
    "Error: Error closing socket.",
    "Error: Wait a bit (possible timeout).",
    "Error: Can't resolve service.",
    "Error: Can't connect to mailserver (timed out if winsock.dll error "
    "10060)",
    "Error: Connection to mailserver was dropped.",
    "Error: Mail server refused connection.",
    "Error: TLS could not be set up.",
};

// Here 4018 - 4001 + 1 = 18 messages are required, so a code added without its text stops the
// build. The order of the messages is not checked.
static_assert(sizeof status_messages / sizeof status_messages[0] ==
                  GS_TLS_FAILED - GS_NO_MEMORY + 1,
              "one message per named status code");

// No line end: the caller's next output continues the line.
void print_gensock_error(const char* name, int code) {
  // Both ends are tested before the subtraction forms an index: 4007 gives entry 6, while 5061 is
  // printed as a number.
  if (code >= GS_NO_MEMORY && code <= GS_TLS_FAILED) {
    say("%s", status_messages[code - GS_NO_MEMORY]);
    return;
  }
  say("error %d in function '%s'", code, name);
}
