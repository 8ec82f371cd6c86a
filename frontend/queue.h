#ifndef FRONTEND_QUEUE_H
#define FRONTEND_QUEUE_H

#include <stdint.h>

#include "frontend/settings.h"
#include "spool/writer.h"

// -spool and -flush: a message that a later try may send waits in a
// folder, and -flush sends what waits there.

// The statuses of the spool's steps beside 0 (the run turns them into exit
// codes); each has been reported by the time it comes back.
constexpr int queue_folder_unusable = 1;  // the folder cannot be used
constexpr int queue_not_kept = 2;         // the message could not be kept
constexpr int queue_messages_left = 3;    // -flush left messages to send
constexpr int queue_usage = 4;            // -flush with other arguments

// Opens `*out` on the -spool folder of `settings` with what a later run
// needs to send the message (the envelope of `envelope_recipients`, the
// server, the secure submission switches, the pass and CA files by their
// full names); the text follows through spool_writer::tee. Returns 0, or
// queue_folder_unusable after printing one line: nothing is sent then.
int start_spooling(const run_settings& settings,
                   const char* envelope_recipients, spool_writer* out);

// Keeps the message of `writer` after a passing failure and says so.
// Returns 0; text_source_failed when the message text could not be read
// whole (not said); queue_not_kept after saying it could not be kept.
int keep_message(const run_settings& settings, spool_writer* writer);

// Runs "-flush <dir> [-q]" (argv[1] is -flush): sends each message waiting
// in <dir>, oldest first, one session each, and prints a line for each.
// A message the server accepted is removed; one it refused for good (any
// reply but 4xx) goes into <dir>/failed with the server's words beside it;
// any other stays for the next flush. A message another flush holds is
// left to it. Returns 0 when none is left, queue_messages_left when some
// are, queue_folder_unusable or queue_usage.
int run_flush(int argc, char** argv);

#endif  // FRONTEND_QUEUE_H
