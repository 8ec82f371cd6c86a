#ifndef BASE_OUTPUT_H
#define BASE_OUTPUT_H

// What the run prints for its caller, on standard output. Under -q nothing
// is printed: in a CGI standard output is the web page.

// Sets or clears the quiet flag of the run; it starts cleared.
void set_quiet(bool quiet);

// True while the run is quiet.
bool is_quiet();

// Prints like printf on standard output unless the run is quiet.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints like printf on standard error, quiet or not: only what the user
// asked to see there (-v), as standard output may be a web page.
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the line the last text said left open, if it did (a status message
// of the socket layer has no line end), so that the next text starts a
// line of its own.
void end_open_line();

#endif  // BASE_OUTPUT_H
