#ifndef FRONTEND_COMMAND_LINE_H
#define FRONTEND_COMMAND_LINE_H

#include <vector>

#include "frontend/settings.h"

// The command line's two passes, both driven by one table of the options
// (command_line.cpp), which also gives the help's extension block.

// The first pass: makes the run quiet, and chooses the body's encoding, from
// every argument, values included, that equals -q, -mime, -uuencode or
// -base64 without regard to case.
void scan_flags(int argc, char** argv, run_settings* settings);

// For each argument, the option (as typed) whose value it is in the second
// pass, else null: `*out_options` gets `argc` entries. Arguments after -h or
// -install, where the parse ends, are no values.
void find_option_values(int argc, char** argv,
                        std::vector<const char*>* out_options);

// The second pass over the arguments (the program name first), after the
// stored defaults are loaded into `settings`. Returns 0 when the run goes
// on: to send, or, with `settings->install.asked` set, to store what
// -install took (install_defaults). Otherwise the run ends and
// `*out_exit_code` holds its exit code (help, a missing body file, an
// unknown argument, a missing or refused value). -install ends the parse:
// what follows it is its own.
int parse_options(int argc, char** argv, run_settings* settings,
                  int* out_exit_code);

// Stores what -install took: checks its count (two or three arguments in
// all, -q not counted) and values, then writes the server and sender.
// Returns the exit code: 0 with "\nSMTP server set to %s\n" printed, 6 for
// a wrong count, 1 when arguments before -install leave it too few values,
// 7 for a refused value, 10 or 11 when the store failed (its own line
// printed).
int install_defaults(run_settings* settings);

// The checks after the parse, given what load_defaults returned: the
// registry line (none when quiet), From defaulting to the login
// name, a known server and login name (12), and the body file (2). Returns
// 0 when the run goes on, else the exit code.
int check_parsed_options(int defaults_status, run_settings* settings);

#endif  // FRONTEND_COMMAND_LINE_H
