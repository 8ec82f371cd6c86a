// TEMPORARY: stands in for the socket layer until it is merged. Remove.
#include <stdio.h>

#include "frontend/run_options.h"
#include "socket/gensock.h"
#include "socket/status.h"

gensock_entry_table gensock_entries;

int bind_gensock_entries() { return 0; }

// The texts stand in the order of the codes from 4001 on: code 4007 gives texts[6], the unresolved
// hostname. A text added or moved shifts those after it, and the range check below must match the
// 17 entries.
void print_gensock_error(const char* name, int code) {
  static const char* const texts[] = {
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
  };
  // Tested before anything is printed, so a quiet run stays silent for unknown codes too.
  if (run_options.quiet) {
    return;
  }
  // Codes outside the table are printed as a number with the function's name and never used as an
  // index.
  if (code >= 4001 && code <= 4017) {
    printf("%s", texts[code - 4001]);
  } else {
    printf("error %d in function '%s'", code, name);
  }
}
