#include "frontend/command_line.h"

#include <string.h>

#include "base/exit_codes.h"
#include "base/output.h"
#include "base/refusal.h"
#include "defaults/defaults.h"
#include "frontend/help.h"
#include "platform/files.h"
#include "platform/text.h"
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
  bool mime = false;
  bool base64 = false;
  bool uuencode = false;
  for (int i = 1; i < argc; ++i) {
    if (is_quiet_flag(argv[i])) {
      set_quiet(true);
    } else if (text_equal_nocase(argv[i], "-mime")) {
      mime = true;
    } else if (text_equal_nocase(argv[i], "-uuencode")) {
      uuencode = true;
    } else if (text_equal_nocase(argv[i], "-base64")) {
      base64 = true;
    }
  }
  if (mime) {
    settings->encoding = body_encoding::quoted_printable;
  } else if (base64) {
    settings->encoding = body_encoding::base64;
  } else if (uuencode) {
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

// A value of -install goes into every later run on the machine. One that
// starts with "-" is an option that slipped into its place (a script's
// "$FILE" that a web form set to "-install" turns the rest of its command
// line into defaults); one with a line break or other control character
// would break every later run's header. Both are refused before anything
// is stored.
static int check_install_value(const char* value) {
  if (strpbrk(value, "\r\n") != nullptr) {
    return refuse_line_break("-install");
  }
  if (holds_control_character(value, "\t")) {
    return refuse_control_character("-install");
  }
  if (value[0] == '-') {
    return refuse_option_as_value("-install", value);
  }
  return 0;
}

// The store's failure as the exit code of -install.
static int install_exit_code(int store_status) {
  if (store_status == defaults_key_not_created) {
    return exit_store_key;
  }
  return exit_store_value;
}

// -install, found at argv[at], takes the rest of a command line of two or
// three arguments, -q not counted, and ends the run: returns its exit code.
// A failed store has printed its own line.
static int install_defaults(int argc, char** argv, int at,
                            run_settings* settings) {
  const char* values[2] = {nullptr, ""};
  int count = 0;
  int found = 0;
  for (int i = 1; i < argc; ++i) {
    if (is_quiet_flag(argv[i])) {
      continue;
    }
    ++count;
    if (i > at && found < 2) {
      values[found++] = argv[i];
    }
  }
  if (count != 2 && count != 3) {
    say("%s", install_hint);
    return exit_install_usage;
  }
  // Arguments before -install leave it too few values.
  if (found < count - 1) {
    return usage_error();
  }
  int status = check_install_value(values[0]);
  if (status == 0) {
    status = check_install_value(values[1]);
  }
  if (status == 0) {
    status = check_server_value(values[0]);
  }
  // A sender every later run would refuse is not stored.
  if (status == 0) {
    status = check_sender_value("-install", values[1]);
  }
  if (status != 0) {
    return status;
  }
  status = copy_field("-install", values[0], settings->smtp_server,
                      sizeof settings->smtp_server);
  if (status == 0) {
    status = copy_field("-install", values[1], settings->sender,
                        sizeof settings->sender);
  }
  if (status != 0) {
    return status;
  }
  status = save_defaults(settings->smtp_server, settings->sender);
  if (status != 0) {
    return install_exit_code(status);
  }
  say("\nSMTP server set to %s\n", settings->smtp_server);
  return exit_sent;
}

// Options compared without regard to case that take the next argument as
// their value.
enum class value_option {
  none,
  subject,
  cc,
  bcc,
  to,
  server,
  hostname,
  auth,
  pass_file,
  ca_file,
  charset,
  reply_to,
  attach
};

static value_option match_value_option(const char* arg) {
  static const struct {
    const char* name;
    value_option option;
  } options[] = {
      {"-s", value_option::subject}, {"-c", value_option::cc},
      {"-b", value_option::bcc},     {"-t", value_option::to},
      {"-server", value_option::server},
      {"-hostname", value_option::hostname},
      {"-auth", value_option::auth},
      {"-passfile", value_option::pass_file},
      {"-cafile", value_option::ca_file},
      {"-charset", value_option::charset},
      {"-replyto", value_option::reply_to},
      {"-attach", value_option::attach},
  };
  for (const auto& entry : options) {
    if (text_equal_nocase(arg, entry.name)) {
      return entry.option;
    }
  }
  return value_option::none;
}

void find_option_values(int argc, char** argv,
                        std::vector<const char*>* out_options) {
  out_options->assign(static_cast<size_t>(argc), nullptr);
  for (int i = 1; i + 1 < argc; ++i) {
    const char* arg = argv[i];
    if (text_equal_nocase(arg, "-h") || text_equal_nocase(arg, "-install")) {
      return;
    }
    if (match_value_option(arg) != value_option::none ||
        text_equal(arg, "-f") || text_equal(arg, "-i")) {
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

static int apply_secure_value(value_option option, const char* name,
                              const char* value, run_settings* settings) {
  int status = check_secure_value(name, value);
  if (status != 0) {
    return status;
  }
  if (option == value_option::auth) {
    settings->auth_user = value;
  } else if (option == value_option::pass_file) {
    settings->pass_file = value;
  } else {
    settings->ca_file = value;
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

static int apply_value_option(value_option option, const char* name,
                              const char* value, run_settings* settings) {
  switch (option) {
    case value_option::subject:
      settings->subject = value;
      return 0;
    case value_option::cc:
      settings->cc_list = value;
      return 0;
    case value_option::bcc:
      settings->bcc_list = value;
      return 0;
    case value_option::to:
      settings->to_list = value;
      return 0;
    case value_option::server:
      return copy_field(name, value, settings->smtp_server,
                        sizeof settings->smtp_server);
    case value_option::hostname:
      return copy_field(name, value, settings->helo_host,
                        sizeof settings->helo_host);
    case value_option::auth:
    case value_option::pass_file:
    case value_option::ca_file:
      return apply_secure_value(option, name, value, settings);
    case value_option::charset:
      settings->charset = value;
      return check_charset_name(name, value);
    case value_option::reply_to:
      settings->reply_to = value;
      return 0;
    case value_option::attach:
      return add_attachment(name, value, settings);
    case value_option::none:
      break;
  }
  return 0;
}

// The secure submission flags, in any letter case; false for any other
// argument.
static bool apply_secure_flag(const char* arg, run_settings* settings) {
  static const struct {
    const char* name;
    bool run_settings::*flag;
  } flags[] = {
      {"-starttls", &run_settings::starttls},
      {"-tls", &run_settings::implicit_tls},
      {"-xoauth2", &run_settings::xoauth2},
      {"-insecure", &run_settings::insecure},
  };
  for (const auto& entry : flags) {
    if (text_equal_nocase(arg, entry.name)) {
      settings->*entry.flag = true;
      return true;
    }
  }
  return false;
}

static bool is_accepted_flag(const char* arg) {
  return text_equal(arg, "-penguin") || text_equal(arg, "-mime") ||
         text_equal(arg, "-uuencode") || text_equal(arg, "-base64") ||
         text_equal(arg, "-q");
}

int parse_options(int argc, char** argv, run_settings* settings,
                  int* out_exit_code) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (text_equal_nocase(arg, "-h")) {
      *out_exit_code = usage_error();
      print_extension_help();
      return 1;
    }
    if (text_equal_nocase(arg, "-install")) {
      *out_exit_code = install_defaults(argc, argv, i, settings);
      return 1;
    }
    value_option option = match_value_option(arg);
    bool takes_value = option != value_option::none || text_equal(arg, "-f") ||
                       text_equal(arg, "-i");
    if (takes_value && i + 1 >= argc) {
      *out_exit_code = usage_error();
      return 1;
    }
    if (option != value_option::none) {
      int status = apply_value_option(option, arg, argv[++i], settings);
      if (status != 0) {
        *out_exit_code = status;
        return 1;
      }
    } else if (text_equal(arg, "-f")) {
      settings->login_name = argv[++i];
    } else if (text_equal(arg, "-i")) {
      settings->from_address = argv[++i];
      settings->from_given = true;
    } else if (is_accepted_flag(arg)) {
      if (text_equal(arg, "-penguin")) {
        settings->penguin = true;
      }
    } else if (apply_secure_flag(arg, settings)) {
      continue;
    } else if (text_equal_nocase(arg, "-msgid")) {
      settings->msgid = true;
    } else if (i == 1) {
      int status = check_file_name(body_name_what, arg);
      if (status != 0) {
        *out_exit_code = status;
        return 1;
      }
      if (!body_file_exists(arg)) {
        *out_exit_code = report_missing_body_file(arg);
        return 1;
      }
    } else {
      *out_exit_code = usage_error();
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
  if (settings->smtp_server[0] == '\0' || settings->login_name[0] == '\0') {
    say("%s\n", install_hint);
    say("or use '-server <server name>' and '-f <user name>'\n");
    say("aborting, nothing sent\n");
    return exit_no_server;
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
