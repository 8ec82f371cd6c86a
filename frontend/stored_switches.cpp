/*
 * Carries a fixed table of switches between the command line, the stored defaults and a run's
 * settings. Row i of the table goes with entry i of `stored`, `switches` and `full_names`, so one
 * index serves them all. For an install, check_install_switches comes before save_install, because
 * it also swaps file names for full ones. For a run, load_stored_switches must fill `stored`
 * before use_stored_switches turns those texts into flags and references.
 */
#include "frontend/stored_switches.h"

#include <string.h>

#include "base/exit_codes.h"
#include "base/output.h"
#include "base/refusal.h"
#include "defaults/defaults.h"
#include "platform/files.h"
#include "platform/text.h"

// Only names are stored, never a secret: -passfile keeps the file's name,
// and -insecure is never stored, as it would silently weaken every run.
const stored_switch stored_switches[] = {
    {"-starttls", "STARTTLS", &run_settings::starttls, nullptr, 0, false},
    {"-tls", "TLS", &run_settings::implicit_tls, nullptr, 0, false},
    {"-auth", "AUTH user", nullptr, &run_settings::auth_user, 1, false},
    {"-passfile", "Pass file", nullptr, &run_settings::pass_file, 2, true},
    {"-cafile", "CA file", nullptr, &run_settings::ca_file, 3, true},
    {"-esmtp", "ESMTP", &run_settings::esmtp, nullptr, 4, false},
    {"-spool", "Spool folder", nullptr, &run_settings::spool_folder, 5, true},
};

const size_t stored_switch_count =
    sizeof stored_switches / sizeof stored_switches[0];

static_assert(sizeof stored_switches / sizeof stored_switches[0] <=
                  stored_switch_limit,
              "run_settings::stored has a row for each stored switch");

// The text a flag is stored with.
static const char flag_text[] = "1";

// The result points into the table, so its distance from the first row is the index for the
// parallel arrays.
const stored_switch* find_stored_switch(const char* arg) {
  for (const stored_switch& row : stored_switches) {
    if (text_equal_nocase(arg, row.option)) {
      return &row;
    }
  }
  return nullptr;
}

void load_stored_switches(run_settings* settings) {
  stored_text texts[stored_switch_limit] = {};
  for (size_t i = 0; i < stored_switch_count; ++i) {
    // Loading passes no value, only the record's own row as the buffer; save_install passes the
    // reverse.
    texts[i] = {stored_switches[i].value_name, nullptr, settings->stored[i],
                sizeof settings->stored[i]};
  }
  load_stored_texts(texts, stored_switch_count);
}

static bool run_gave(const run_settings& settings, const stored_switch& row) {
  // A row sets either `flag` or `text`, and the other is null, so the null test picks the member
  // to read. A flag that is false counts as not given.
  return row.flag != nullptr ? settings.*row.flag
                             : settings.*row.text != nullptr;
}

// Whether the run gave a switch of `group` itself.
static bool run_gave_group(const run_settings& settings, int group) {
  for (const stored_switch& row : stored_switches) {
    if (row.group == group && run_gave(settings, row)) {
      return true;
    }
  }
  return false;
}

void use_stored_switches(run_settings* settings) {
  if (settings->server_given) {
    return;
  }
  bool given[stored_switch_limit] = {};
  // Settled for all rows before any stored value is applied; otherwise a switch just taken from
  // the store would pass for the run's own. With -tls given and STARTTLS stored as "1", both rows
  // are in group 0, so the stored one is skipped and the two never meet.
  for (size_t i = 0; i < stored_switch_count; ++i) {
    given[i] = run_gave_group(*settings, stored_switches[i].group);
  }
  for (size_t i = 0; i < stored_switch_count; ++i) {
    const stored_switch& row = stored_switches[i];
    const char* text = settings->stored[i];
    if (given[i] || text[0] == '\0') {
      continue;
    }
    if (row.flag != nullptr) {
      settings->*row.flag = strcmp(text, flag_text) == 0;
    } else {
      // The reference points into the record's own `stored` row, so it stays valid as long as the
      // record does.
      settings->*row.text = text;
    }
  }
}

// The longest value a stored switch takes, as the run's own.
static const size_t switch_value_limit = 255;

// Returns 0 or the refusal's result. A `limit` of 0 means no length check, and an empty value
// passes. Line breaks are tested first so that they get their own message.
int check_stored_value(const char* what, const char* value, size_t limit) {
  if (strpbrk(value, "\r\n") != nullptr) {
    return refuse_line_break(what);
  }
  if (holds_control_character(value, "\t")) {
    return refuse_control_character(what);
  }
  if (limit > 0 && strlen(value) > limit) {
    return refuse_too_long(what, static_cast<int>(limit));
  }
  if (value[0] == '-') {
    return refuse_option_as_value(what, value);
  }
  return 0;
}

// Null when the switch was not given or has no row; `option` must match the table's spelling
// exactly, case included.
static const char* taken(const install_request& install, const char* option) {
  for (size_t i = 0; i < stored_switch_count; ++i) {
    if (strcmp(stored_switches[i].option, option) == 0) {
      return install.switches[i];
    }
  }
  return nullptr;
}

// A name that cannot be made full (no working folder) stays as typed.
static int take_full_names(install_request* install) {
  for (size_t i = 0; i < stored_switch_count; ++i) {
    const stored_switch& row = stored_switches[i];
    const char* value = install->switches[i];
    if (!row.names_file || value == nullptr ||
        full_file_name(value, &install->full_names[i]) != 0) {
      continue;
    }
    // A short relative name can grow past the limit once its folder is added, so the length is
    // tested again. 255 characters and the NUL just fill a row of stored_text_size.
    if (install->full_names[i].size() > switch_value_limit) {
      return refuse_too_long(row.option, static_cast<int>(switch_value_limit));
    }
    // The pointer now refers to a string inside the request, so the request must outlive its use
    // and that string must stay unchanged.
    install->switches[i] = install->full_names[i].c_str();
  }
  return 0;
}

int check_install_switches(install_request* request) {
  for (size_t i = 0; i < stored_switch_count; ++i) {
    const stored_switch& row = stored_switches[i];
    // Only rows with a text are checked; a flag carries no value from the user.
    if (row.text != nullptr && request->switches[i] != nullptr) {
      int status = check_stored_value(row.option, request->switches[i],
                                      switch_value_limit);
      if (status != 0) {
        return status;
      }
    }
  }
  // Comes after the value check, since "-x" made full begins with its folder and would no longer
  // show the leading '-' that is refused.
  int status = take_full_names(request);
  if (status != 0) {
    return status;
  }
  const install_request& install = *request;
  bool starttls = taken(install, "-starttls") != nullptr;
  bool tls = taken(install, "-tls") != nullptr;
  if (starttls && tls) {
    say("-install: -tls and -starttls exclude each other, nothing stored\n");
    return exit_tls_failed;
  }
  // A password goes only where nobody on the way can read it.
  if (taken(install, "-auth") != nullptr && !starttls && !tls) {
    say("-install: -auth needs -starttls or -tls, nothing stored\n");
    return exit_auth_failed;
  }
  return 0;
}

int save_install(const char* server, const char* sender,
                 const install_request& install) {
  stored_text texts[stored_switch_limit] = {};
  for (size_t i = 0; i < stored_switch_count; ++i) {
    const char* value = install.switches[i];
    if (value != nullptr && stored_switches[i].flag != nullptr) {
      // Flags are stored as the exact text that use_stored_switches compares with; a switch not
      // given keeps its null value.
      value = flag_text;
    }
    texts[i] = {stored_switches[i].value_name, value, nullptr, 0};
  }
  return save_defaults(server, sender, texts, stored_switch_count);
}

void print_stored_switches(const install_request& install) {
  bool any = false;
  for (size_t i = 0; i < stored_switch_count; ++i) {
    const char* value = install.switches[i];
    if (value == nullptr) {
      continue;
    }
    // The heading is printed only with the first switch, and the format's space separates the
    // rest: "Stored with it: -starttls -auth joe".
    say("%s %s", any ? "" : "Stored with it:", stored_switches[i].option);
    if (stored_switches[i].text != nullptr) {
      say(" %s", value);
    }
    any = true;
  }
  if (any) {
    say("\n");
  }
}
