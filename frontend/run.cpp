#include "frontend/run.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/output.h"
#include "base/refusal.h"
#include "defaults/defaults.h"
#include "frontend/command_line.h"
#include "frontend/domain_names.h"
#include "frontend/header.h"
#include "frontend/help.h"
#include "frontend/message.h"
#include "frontend/message_id.h"
#include "frontend/recipients.h"
#include "frontend/security.h"
#include "frontend/settings.h"
#include "platform/arguments.h"
#include "platform/text.h"
#include "smtp/session.h"
#include "socket/gensock.h"

// The arguments the parse reads when they differ from main()'s. The
// settings refer into them, so they live as long as the run.
struct argument_texts {
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

static bool is_address_option(const char* option) {
  return text_equal(option, "-f") || text_equal(option, "-i") ||
         text_equal_nocase(option, "-t") || text_equal_nocase(option, "-c") ||
         text_equal_nocase(option, "-b") ||
         text_equal_nocase(option, "-replyto");
}

static bool names_utf8(const char* charset) {
  return text_equal_nocase(charset, "utf-8") ||
         text_equal_nocase(charset, "utf8");
}

// Under -charset utf-8 an address at a domain outside ASCII goes with the
// domain's A-label, which every server takes; an invalid domain is
// refused. (Its local part outside ASCII would still need SMTPUTF8.)
static int take_ascii_domains(int argc, const std::vector<const char*>& options,
                              char*** argv, argument_texts* out) {
  out->texts.assign(*argv, *argv + argc);
  bool changed = false;
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == nullptr || !is_address_option(options[i])) {
      continue;
    }
    if (with_ascii_domains((*argv)[i], &out->texts[i]) != 0) {
      return refuse_domain_name(options[i]);
    }
    changed = changed || out->texts[i] != (*argv)[i];
  }
  if (changed) {
    out->pointers.clear();
    for (std::string& text : out->texts) {
      out->pointers.push_back(&text[0]);
    }
    out->pointers.push_back(nullptr);
    *argv = out->pointers.data();
  }
  return 0;
}

// Under -charset every value is read in that charset: on Windows each is
// converted from the command line as typed, and one holding a character
// the charset cannot hold is refused. A file of -attach, -passfile or
// -cafile is opened by the name as typed, so its name is never refused.
// Points `*argv` at the values to parse; returns 0 or the exit code.
static int take_values_in_charset(int argc, char*** argv, argument_texts* out) {
  std::vector<const char*> options;
  find_option_values(argc, *argv, &options);
  const char* charset = nullptr;
  std::vector<bool> lenient(static_cast<size_t>(argc), false);
  for (size_t i = 0; i < options.size(); ++i) {
    const char* option = options[i];
    if (option == nullptr) {
      continue;
    }
    if (text_equal_nocase(option, "-charset")) {
      charset = (*argv)[i];
    }
    lenient[i] = text_equal_nocase(option, "-attach") ||
                 text_equal_nocase(option, "-passfile") ||
                 text_equal_nocase(option, "-cafile");
  }
  if (charset == nullptr) {
    return 0;
  }
  int failed = 0;
  if (arguments_in_charset(argc, *argv, charset, lenient, argv, &failed) != 0) {
    const char* what = options[static_cast<size_t>(failed)];
    if (what == nullptr) {
      what = failed == 1 ? "body file name" : "argument";
    }
    return refuse_not_in_charset(what, charset);
  }
  return names_utf8(charset) ? take_ascii_domains(argc, options, argv, out) : 0;
}

// Parses the command line into `settings` and runs its checks. Returns 0
// when a message is to be sent, else the run ends with `*out_exit_code`.
static int parse_command_line(int argc, char** argv, run_settings* settings,
                              argument_texts* texts, int* out_exit_code) {
  if (argc < 2) {
    print_help();
    *out_exit_code = exit_usage;
    return 1;
  }
  scan_flags(argc, argv, settings);
  *out_exit_code = take_values_in_charset(argc, &argv, texts);
  if (*out_exit_code != 0) {
    return 1;
  }
  settings->body_file_name = argv[1];
  int defaults_status =
      load_defaults(settings->smtp_server, sizeof settings->smtp_server,
                    settings->sender, sizeof settings->sender);
  if (parse_options(argc, argv, settings, out_exit_code) != 0) {
    return 1;
  }
  *out_exit_code = check_parsed_options(defaults_status, settings);
  if (*out_exit_code == 0 && settings->msgid) {
    make_message_id(settings->login_name, settings->helo_host,
                    &settings->message_id);
  }
  return *out_exit_code;
}

// A run that names no recipient is a usage error: without one the server
// could only refuse the message after DATA.
static int refuse_no_recipient() {
  say("no recipient given (-t, -c or -b), nothing sent\n");
  print_help();
  return exit_usage;
}

// The checks of the values that go into the header and the envelope, in
// the order a refusal is reported.
static int check_values(const run_settings& settings,
                        const char* envelope_recipients) {
  if (!holds_recipient(envelope_recipients)) {
    return refuse_no_recipient();
  }
  int exit_code = check_header_values(settings);
  if (exit_code != 0) {
    return exit_code;
  }
  exit_code = check_envelope_values(settings.login_name, envelope_recipients,
                                    settings.helo_host);
  if (exit_code == 0) {
    exit_code = check_list_readings(settings);
  }
  if (exit_code != 0) {
    return exit_code;
  }
  return check_server_value(settings.smtp_server);
}

// Everything that can refuse the run is settled before the body is taken
// in, so a refused run makes no temporary file and sends nothing.
static int compose_and_send(const run_settings& settings) {
  char* envelope_recipients = nullptr;
  if (build_envelope_recipients(settings, &envelope_recipients) != 0) {
    say("out of memory, nothing sent\n");
    return exit_read_failed;
  }
  int exit_code = check_values(settings, envelope_recipients);
  // Wiped when the run leaves this scope, whatever happened.
  run_secret secret;
  smtp_security security;
  if (exit_code == 0) {
    exit_code = prepare_security(settings, &secret, &security);
  }
  // The header block names the body file as typed, "-" for console input.
  if (exit_code == 0) {
    exit_code = send_message(settings, envelope_recipients,
                             compose_header_block,
                             wants_security(settings) ? &security : nullptr);
  }
  free(envelope_recipients);
  return exit_code;
}

int run_vintrel(int argc, char** argv) {
  set_quiet(false);
  // The SMTP client reaches the socket layer through this table only.
  int status = bind_gensock_entries();
  if (status != 0) {
    print_gensock_error("bind_gensock_entries", status);
    return exit_smtp_failed;
  }
  run_settings settings;
  argument_texts texts;
  int exit_code = 0;
  if (parse_command_line(argc, argv, &settings, &texts, &exit_code) != 0) {
    return exit_code;
  }
  return compose_and_send(settings);
}
