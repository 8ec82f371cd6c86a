#ifndef PLATFORM_DEBUG_H
#define PLATFORM_DEBUG_H

// Writes `text` to the debug channel (syslog at LOG_DEBUG on POSIX systems,
// the debugger output on Windows); never to standard output or error.
void debug_write(const char* text);

#endif  // PLATFORM_DEBUG_H
