#ifndef FRONTEND_STORED_SWITCHES_H
#define FRONTEND_STORED_SWITCHES_H

#include <stddef.h>

#include "frontend/settings.h"

// The provider switches -install stores beside the server and sender, so
// that a run through the stored server needs none of them: one row per
// switch.

struct stored_switch {
  const char* option;        // as typed after -install, in any letter case
  const char* value_name;    // its value in the store
  bool run_settings::*flag;  // a switch without a value: stored "1"
  const char* run_settings::*text;  // a switch with a value: stored as typed
  // Rows of one group are one setting: a run's -starttls overrides a stored
  // -tls as well as a stored -starttls.
  int group;
  // The value names a file or folder: it is stored as a full name, since
  // the runs that read it start in working folders of their own.
  bool names_file;
};

extern const stored_switch stored_switches[];
extern const size_t stored_switch_count;

// The row for `arg` (any letter case), or null.
const stored_switch* find_stored_switch(const char* arg);

// Reads the stored switches into `settings->stored`. Prints nothing.
void load_stored_switches(run_settings* settings);

// For a run through the stored server (no -server), takes each stored
// switch the run did not give itself, nor another of its group.
void use_stored_switches(run_settings* settings);

// A value -install stores goes into every later run on the machine. One
// that starts with "-" is an option that slipped into its place (a script's
// "$FILE" that a web form set to "-install" turns the rest of its command
// line into defaults); one with a line break or other control character
// would break every later run's header. Returns 0, or 7 after printing one
// refusal line naming `what`; `limit` (0: none) is the longest value taken.
int check_stored_value(const char* what, const char* value, size_t limit);

// Checks the switches -install took, after taking the full name of each
// file or folder they name into `install->full_names`: values as the run's
// own are checked (7), both TLS switches (8), -auth without TLS (9).
// Returns 0, or the exit code after printing one line unless quiet.
int check_install_switches(install_request* install);

// Stores the server, the sender and the switches -install took, removing
// those it did not take. Returns save_defaults' status.
int save_install(const char* server, const char* sender,
                 const install_request& install);

// Prints "Stored with it:" and the switches -install took, as stored, when
// it took any; nothing otherwise or when quiet.
void print_stored_switches(const install_request& install);

#endif  // FRONTEND_STORED_SWITCHES_H
