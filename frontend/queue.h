#ifndef FRONTEND_QUEUE_H
#define FRONTEND_QUEUE_H

#include <stdint.h>

#include "frontend/settings.h"
#include "spool/writer.h"

// -spool and -flush: a message that a later try may send waits in a
// folder, and -flush sends what waits there.

// Opens `*out` on the -spool folder of `settings` with what a later run
// needs to send the message (the envelope of `envelope_recipients`, the
// server, the secure submission switches, the pass and CA files by their
// full names) and the text's `header_end`. Returns 0, or
// exit_spool_unusable after printing one line: nothing is sent then.
int start_spooling(const run_settings& settings,
                   const char* envelope_recipients, uint64_t header_end,
                   spool_writer* out);

// Keeps the message of `writer` after a passing failure and says so.
// Returns exit_queued; text_source_failed when the message text could not
// be read whole (not said); exit_smtp_failed after saying it could not be
// kept.
int keep_message(const run_settings& settings, spool_writer* writer);

// Runs "-flush <dir> [-q]" (argv[1] is -flush): sends each message waiting
// in <dir>, oldest first, one session each, and prints a line for each.
// A message the server accepted is removed; one it refused for good (any
// reply but 4xx) goes into <dir>/failed with the server's words beside it;
// any other stays for the next flush. A message another flush holds is
// left to it. Returns 0 when none is left, exit_flush_left when some are,
// exit_spool_unusable or exit_usage.
int run_flush(int argc, char** argv);

#endif  // FRONTEND_QUEUE_H
