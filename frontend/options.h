#ifndef FRONTEND_OPTIONS_H
#define FRONTEND_OPTIONS_H

#include <stddef.h>

#include "frontend/settings.h"

// The table of the command line's options: what each is called, how it is
// compared, what it takes, where it goes and its help line. Both passes of
// the parser and the help's extension block read it.

// How an argument is compared with an option's name.
enum class letter_case { any, exact };

// What an option does in the second pass.
enum class option_kind {
  help,      // prints the help and ends the run
  install,   // takes the rest of the command line (-install)
  check,     // as the first argument: try the set-up, send nothing
  flush,     // a run of its own, only as the first argument (-flush)
  scanned,   // a flag of the first pass: nothing more to do
  flag,      // sets `flag`
  text,      // `text` refers to the next argument, checked by `check`
  server,    // the next argument is copied into smtp_server
  hostname,  // the next argument is copied into helo_host
  from,      // -i: from_address refers to the next argument; sets from_given
  attach,    // the next argument is added to the attached files
};

// What a text value must be, beyond what every value must be.
enum class value_check {
  none,
  secure,   // no line break, at most 255 characters
  charset,  // a charset name
};

// The flags of the first pass, seen in every argument in any letter case.
struct first_pass_flags {
  bool quiet = false;
  bool mime = false;
  bool uuencode = false;
  bool base64 = false;
};

// Where an option's line goes in the help's extension block: not there (it
// is in the help text, or in no help at all), or in one of its groups.
enum class help_group { none, provider, reader, queue };

struct option_spec {
  const char* name;
  letter_case match;  // in the second pass; the first ignores case
  option_kind kind;
  bool first_pass_flags::*scan;     // scanned: the flag the first pass sets
  bool run_settings::*flag;         // flag: the flag set
  const char* run_settings::*text;  // text: the field that refers to it
  value_check check;
  help_group group;
  // Its lines in the extension block, a continuation after "\n".
  const char* help;
};

// The options, in the order their help lines are printed.
extern const option_spec options[];
extern const size_t option_count;

// The option `arg` names in the second pass (its letter case rule
// applied), or null.
const option_spec* find_option(const char* arg);

// True when the option takes the next argument as its value.
bool takes_value(const option_spec& option);

#endif  // FRONTEND_OPTIONS_H
