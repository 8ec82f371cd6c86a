#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

// Settings of the process as a whole, made once at start-up.

// Makes a write to a pipe whose reader has gone fail with an error instead
// of ending the process: a caller that closed our standard output must not
// turn a delivered message into a killed run it would retry. Cannot fail.
void ignore_broken_pipes();

#endif  // PLATFORM_PROCESS_H
