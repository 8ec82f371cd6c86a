#include "frontend/command_line.h"

#include <string.h>

#include "base/exit_codes.h"
#include "base/output.h"
#include "base/refusal.h"
#include "defaults/defaults.h"
#include "frontend/help.h"
#include "frontend/options.h"
#include "frontend/stored_switches.h"
#include "platform/files.h"
#include "platform/text.h"
#include "smtp/command.h"
#include "smtp/session.h"

// What a refusal of the body file's name names.
static const char body_name_what[] = "body file name";

// A file name goes into header lines and the output (the body's into the
// Subject line): a line break or other control character in it is refused
// before it is printed.
static int check_file_name(const char* what, const char* name) {
  if (strpbrk(name, "\r\n") != nullptr) {
    return refuse_line_break(what);
  }
  return check_control_characters(what, name, "\t");
}

static const char install_hint[] =
    "to set the SMTP server's address and the user name at that address "
    "do:\nVintrel -install Caldra_Server username";

// -q, in any letter case, is a flag wherever it stands: never a value of
// -install, and not counted among its arguments.
static bool is_quiet_flag(const char* arg) {
  return text_equal_nocase(arg, "-q");
}

void scan_flags(int argc, char** argv, run_settings* settings) {
  first_pass_flags seen;
  for (int i = 1; i < argc; ++i) {
    for (size_t k = 0; k < option_count; ++k) {
      const option_spec& option = options[k];
      if (option.kind == option_kind::scanned &&
          text_equal_nocase(argv[i], option.name)) {
        seen.*option.scan = true;
      }
    }
  }
  if (seen.quiet) {
    set_quiet(true);
  }
  if (seen.mime) {
    settings->encoding = body_encoding::quoted_printable;
  } else if (seen.base64) {
    settings->encoding = body_encoding::base64;
  } else if (seen.uuencode) {
    settings->encoding = body_encoding::uuencode;
  }
}

// "-" is console input and never tested; any other name must be non-empty
// and open for reading.
static bool body_file_exists(const char* name) {
  if (strcmp(name, "-") == 0) {
    return true;
  }
  return name[0] != '\0' && file_exists_for_reading(name);
}

static int report_missing_body_file(const char* name) {
  say("%s does not exist\n", name);
  return exit_no_body_file;
}

static int usage_error() {
  print_help();
  return exit_usage;
}

// Copies `value` into a fixed field of `size` bytes, or refuses the run
// when it does not fit or holds a control character (a server or host name
// is printed, and the HELO name goes into the server's Received line).
static int copy_field(const char* option, const char* value, char* field,
                      size_t size) {
  // A line break is refused where the value is used, as it always was.
  int status = check_control_characters(option, value, "\t\r\n");
  if (status != 0) {
    return status;
  }
  size_t length = strlen(value);
  if (length >= size) {
    return refuse_too_long(option, static_cast<int>(size - 1));
  }
  memcpy(field, value, length + 1);
  return 0;
}

// The store's failure as the exit code of -install.
static int install_exit_code(int store_status) {
  if (store_status == defaults_key_not_created) {
    return exit_store_key;
  }
  return exit_store_value;
}

// -install, found at argv[at], takes the rest of the command line: up to
// two values after it, -q never among them nor counted, and the stored
// switches after it with their values, not counted either.
static void take_install(int argc, char** argv, int at, install_request* out) {
  out->asked = true;
  for (int i = 1; i < argc; ++i) {
    if (is_quiet_flag(argv[i])) {
      continue;
    }
    const stored_switch* row = i > at ? find_stored_switch(argv[i]) : nullptr;
    if (row != nullptr) {
      size_t k = static_cast<size_t>(row - stored_switches);
      if (row->flag != nullptr) {
        out->switches[k] = "1";
      } else if (i + 1 < argc) {
        out->switches[k] = argv[++i];
      } else {
        out->switch_value_missing = true;
      }
      continue;
    }
    ++out->argument_count;
    if (i > at && out->values_found < 2) {
      out->values[out->values_found++] = argv[i];
    }
  }
}

int install_defaults(run_settings* settings) {
  const install_request& install = settings->install;
  if (install.argument_count != 2 && install.argument_count != 3) {
    say("%s", install_hint);
    return exit_install_usage;
  }
  // Arguments before -install leave it too few values.
  if (install.values_found < install.argument_count - 1 ||
      install.switch_value_missing) {
    return usage_error();
  }
  const char* server = install.values[0];
  const char* sender = install.values_found > 1 ? install.values[1] : "";
  int status = check_stored_value("-install", server, 0);
  if (status == 0) {
    status = check_stored_value("-install", sender, 0);
  }
  if (status == 0) {
    status = check_server_value(server);
  }
  // A sender every later run would refuse is not stored.
  if (status == 0) {
    status = check_sender_value("-install", sender);
  }
  if (status == 0) {
    status = check_install_switches(&settings->install);
  }
  if (status == 0) {
    status = copy_field("-install", server, settings->smtp_server,
                        sizeof settings->smtp_server);
  }
  if (status == 0) {
    status = copy_field("-install", sender, settings->sender,
                        sizeof settings->sender);
  }
  if (status != 0) {
    return status;
  }
  status = save_install(settings->smtp_server, settings->sender, install);
  if (status != 0) {
    return install_exit_code(status);
  }
  say("\nSMTP server set to %s\n", settings->smtp_server);
  print_stored_switches(install);
  return exit_sent;
}

void find_option_values(int argc, char** argv,
                        std::vector<const char*>* out_options) {
  out_options->assign(static_cast<size_t>(argc), nullptr);
  for (int i = 1; i + 1 < argc; ++i) {
    const char* arg = argv[i];
    const option_spec* option = find_option(arg);
    if (option == nullptr) {
      continue;
    }
    if (option->kind == option_kind::help ||
        option->kind == option_kind::install) {
      return;
    }
    if (takes_value(*option)) {
      (*out_options)[static_cast<size_t>(++i)] = arg;
    }
  }
}

// The longest value of the secure submission options.
static const size_t secure_value_limit = 255;

// A user name or file name that could end a command line early, or that is
// longer than any the options take, is refused before anything is sent.
static int check_secure_value(const char* name, const char* value) {
  if (strchr(value, '\r') != nullptr || strchr(value, '\n') != nullptr) {
    return refuse_line_break(name);
  }
  // A file name is printed when it cannot be read.
  if (holds_control_character(value, "\t")) {
    return refuse_control_character(name);
  }
  if (strlen(value) > secure_value_limit) {
    return refuse_too_long(name, static_cast<int>(secure_value_limit));
  }
  return 0;
}

// The longest charset name taken: room is left for text in every encoded
// word of at most 66 characters (RFC 2047 allows 75).
static const size_t charset_name_limit = 40;

// A charset name goes into header lines and encoded words as typed; the
// characters of IANA's names are all it may hold.
static int check_charset_name(const char* name, const char* value) {
  if (strpbrk(value, "\r\n") != nullptr) {
    return refuse_line_break(name);
  }
  size_t length = strlen(value);
  if (length > charset_name_limit) {
    return refuse_too_long(name, static_cast<int>(charset_name_limit));
  }
  for (const char* p = value; *p != '\0'; ++p) {
    bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    bool digit = *p >= '0' && *p <= '9';
    if (!letter && !digit && strchr("-_.:", *p) == nullptr) {
      return refuse_charset_name(name);
    }
  }
  return length == 0 ? refuse_charset_name(name) : 0;
}

static int add_attachment(const char* name, const char* value,
                          run_settings* settings) {
  if (settings->attachment_count == attachment_limit) {
    return refuse_too_many(name, attachment_limit);
  }
  settings->attachments[settings->attachment_count++] = value;
  return 0;
}

// A refusal names the option as typed, `arg`.
static int check_value(const option_spec& option, const char* arg,
                       const char* value) {
  switch (option.check) {
    case value_check::secure:
      return check_secure_value(arg, value);
    case value_check::charset:
      return check_charset_name(arg, value);
    case value_check::none:
      break;
  }
  return 0;
}

// What the option found as `arg` does with `value` (null for an option
// without one). Returns 0, or the exit code of a refused value.
static int apply_option(const option_spec& option, const char* arg,
                        const char* value, run_settings* settings) {
  switch (option.kind) {
    case option_kind::flag:
      settings->*option.flag = true;
      return 0;
    case option_kind::text:
      settings->*option.text = value;
      return check_value(option, arg, value);
    case option_kind::server:
      settings->server_given = true;
      return copy_field(arg, value, settings->smtp_server,
                        sizeof settings->smtp_server);
    case option_kind::hostname:
      return copy_field(arg, value, settings->helo_host,
                        sizeof settings->helo_host);
    case option_kind::from:
      settings->from_address = value;
      settings->from_given = true;
      return 0;
    case option_kind::attach:
      return add_attachment(arg, value, settings);
    case option_kind::help:
    case option_kind::install:
    case option_kind::check:
    case option_kind::flush:
    case option_kind::scanned:
      break;
  }
  return 0;
}

// An argument that names no option: the body file as the first, else a
// usage error.
static int take_other_argument(int at, const char* arg) {
  if (at != 1) {
    return usage_error();
  }
  int status = check_file_name(body_name_what, arg);
  if (status != 0) {
    return status;
  }
  if (!body_file_exists(arg)) {
    return report_missing_body_file(arg);
  }
  return 0;
}

int parse_options(int argc, char** argv, run_settings* settings,
                  int* out_exit_code) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const option_spec* option = find_option(arg);
    int exit_code = 0;
    if (option == nullptr) {
      exit_code = take_other_argument(i, arg);
    } else if (option->kind == option_kind::help) {
      exit_code = usage_error();
      print_extension_help();
    } else if (option->kind == option_kind::install) {
      take_install(argc, argv, i, &settings->install);
      return 0;
    } else if (option->kind == option_kind::check) {
      // Only as the first argument, where the body file would stand.
      settings->check = i == 1;
      exit_code = settings->check ? 0 : usage_error();
    } else if (option->kind == option_kind::flush) {
      // -flush is a run of its own, taken before the parse when it comes
      // first.
      exit_code = usage_error();
    } else if (takes_value(*option) && i + 1 >= argc) {
      exit_code = usage_error();
    } else {
      const char* value = takes_value(*option) ? argv[++i] : nullptr;
      exit_code = apply_option(*option, arg, value, settings);
    }
    if (exit_code != 0) {
      *out_exit_code = exit_code;
      return 1;
    }
  }
  return 0;
}

// Files beside the body make the message multipart. -base64 and -uuencode
// make the body itself the file, and under -penguin the body's first lines
// continue the header block: neither goes with them.
static int check_attachments(const run_settings& settings) {
  if (settings.attachment_count == 0) {
    return 0;
  }
  if (settings.encoding == body_encoding::base64 ||
      settings.encoding == body_encoding::uuencode || settings.penguin) {
    say("-attach goes with neither -base64, -uuencode nor -penguin\n");
    return usage_error();
  }
  for (int i = 0; i < settings.attachment_count; ++i) {
    const char* name = settings.attachments[i];
    int status = check_file_name("-attach", name);
    if (status != 0) {
      return status;
    }
    if (name[0] == '\0' || !file_exists_for_reading(name)) {
      return report_missing_body_file(name);
    }
  }
  return 0;
}

int check_parsed_options(int defaults_status, run_settings* settings) {
  if (defaults_status == defaults_not_read) {
    say("Failed to open registry key for Vintrel\n");
  }
  if (!settings->from_given) {
    settings->from_address = settings->login_name;
  }
  // A check sends no MAIL: it needs no login name and no body.
  bool login_needed = !settings->check;
  if (settings->smtp_server[0] == '\0' ||
      (login_needed && settings->login_name[0] == '\0')) {
    say("%s\n", install_hint);
    say("or use '-server <server name>' and '-f <user name>'\n");
    say("aborting, nothing sent\n");
    return exit_no_server;
  }
  if (settings->check) {
    return 0;
  }
  int status = check_file_name(body_name_what, settings->body_file_name);
  if (status != 0) {
    return status;
  }
  if (!body_file_exists(settings->body_file_name)) {
    return report_missing_body_file(settings->body_file_name);
  }
  return check_attachments(*settings);
}
