#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

// Settings of the process as a whole.

// Makes a write to a pipe whose reader has gone fail with an error instead
// of ending the process: a caller that closed our standard output must not
// turn a delivered message into a killed run it would retry. Cannot fail.
void ignore_broken_pipes();

// Called before a secret is read: from here on no core file of the process
// is written, and other processes of the same user cannot attach to it or
// read its memory (on Linux: not dumpable, core file limit 0). Best effort;
// cannot fail. Nothing to do on Windows, which writes no core files
// unasked.
void guard_process_secrets();

// Overwrites the value of the environment variable `name` where the
// process keeps it, then removes the variable: neither the program's
// environment nor what the system shows of it (/proc/PID/environ) holds
// the value any more. Cannot fail.
void remove_environment_secret(const char* name);

#endif  // PLATFORM_PROCESS_H
