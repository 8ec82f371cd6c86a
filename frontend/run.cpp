#include "frontend/run.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/output.h"
#include "base/refusal.h"
#include "defaults/defaults.h"
#include "frontend/check.h"
#include "frontend/command_line.h"
#include "frontend/dialogue_trace.h"
#include "frontend/domain_names.h"
#include "frontend/help.h"
#include "frontend/limits.h"
#include "frontend/message/header.h"
#include "frontend/message/message.h"
#include "frontend/message/message_id.h"
#include "frontend/message/status.h"
#include "frontend/queue.h"
#include "frontend/recipients.h"
#include "frontend/security.h"
#include "frontend/settings.h"
#include "frontend/stored_switches.h"
#include "platform/arguments.h"
#include "platform/net.h"
#include "platform/text.h"
#include "smtp/command.h"
#include "smtp/envelope.h"
#include "smtp/reply.h"
#include "smtp/session.h"
#include "smtp/transmit.h"
#include "socket/deadline.h"
#include "spool/writer.h"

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
  load_stored_switches(settings);
  if (parse_options(argc, argv, settings, out_exit_code) != 0) {
    return 1;
  }
  if (settings->install.asked) {
    *out_exit_code = install_defaults(settings);
    return 1;
  }
  use_stored_switches(settings);
  *out_exit_code = check_parsed_options(defaults_status, settings);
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

// Where the message text comes from; the exit code of what it returned.
static int exit_code_of_message(int status) {
  switch (status) {
    case 0:
      return exit_sent;
    case message_temp_file_failed:
      return exit_temp_file;
    case message_cannot_open:
      return exit_cannot_open;
    case message_not_disk_file:
      return exit_not_disk_file;
    case message_header_too_long:
      return exit_refused_value;
    default:
      return exit_read_failed;
  }
}

// The exit code of what the spool's steps returned.
static int exit_code_of_queue(int status) {
  switch (status) {
    case 0:
      return exit_sent;
    case queue_folder_unusable:
      return exit_spool_unusable;
    case queue_messages_left:
      return exit_flush_left;
    case queue_usage:
      return exit_usage;
    default:
      return exit_smtp_failed;
  }
}

// The exit code of what the SMTP client returned.
static int exit_code_of_session(int status) {
  switch (status) {
    case 0:
      return exit_sent;
    case smtp_tls_failed:
      return exit_tls_failed;
    case smtp_auth_failed:
      return exit_auth_failed;
    default:
      return exit_smtp_failed;
  }
}

static void print_progress(const run_settings& settings, const char* name,
                           const char* envelope_recipients) {
  say("Sending %s to %s\n", name,
      envelope_recipients[0] != '\0' ? envelope_recipients : "<unspecified>");
  if (settings.subject[0] != '\0') {
    say("Subject:%s\n", settings.subject);
  }
  if (settings.login_name[0] != '\0') {
    say("Login name is %s\n", settings.login_name);
  }
}

// A body declared 8bit goes only to a server that offered 8BITMIME
// (RFC 6152); any other gets it quoted-printable. Returns 0, or a status
// of the message after ending the session.
static int settle_for_server(smtp_session* session, outgoing_message* message) {
  if (!message->eight_bit_text() || session->offered.eightbitmime) {
    return 0;
  }
  int status = message->send_seven_bit();
  if (status != 0) {
    abort_smtp_session(session, nullptr);
  }
  return status;
}

// What the MAIL line declares of the message, as settled for the server.
static smtp_mail_facts mail_facts_of(const run_settings& settings,
                                     const outgoing_message& message) {
  smtp_mail_facts facts;
  facts.size = message.text_length();
  facts.eight_bit = message.eight_bit_text();
  facts.utf8_addresses = addresses_need_smtputf8(settings);
  return facts;
}

// Takes in and composes the message, all before connecting, then runs the
// SMTP session. After a failed send the client has already ended the
// session and closed the connection, so it is not closed again here; when
// the text could not be had whole, the connection was closed without
// ending it, so that nothing was delivered. Under -spool the text is also
// written into the spool folder as it goes, and kept there when the session
// failed for a reason a later try may cure.
static int send_message(const run_settings& settings,
                        const char* envelope_recipients,
                        const smtp_security* security) {
  outgoing_message message(settings);
  int status = message.prepare();
  if (status != 0) {
    return exit_code_of_message(status);
  }
  spool_writer spool;
  if (settings.spool_folder != nullptr) {
    status = start_spooling(settings, envelope_recipients, &spool);
    if (status != 0) {
      return exit_code_of_queue(status);
    }
  }
  print_progress(settings, message.body_name(), envelope_recipients);
  smtp_session session(bound_socket_entries(),
                       limits_for(message.text_length()));
  session.security = security;
  session.trace = settings.verbose ? standard_error_trace() : nullptr;
  status = open_smtp_session(settings.smtp_server, settings.login_name,
                             envelope_recipients, settings.helo_host, &session);
  if (status == 0) {
    status = settle_for_server(&session, &message);
    if (status != 0) {
      return exit_code_of_message(status);
    }
    status = send_smtp_mail(&session, settings.login_name, envelope_recipients,
                            mail_facts_of(settings, message));
  }
  // The text in the form settled for this server; under -spool each piece
  // also goes into the spool file as the client takes it.
  text_source source = message.source();
  if (settings.spool_folder != nullptr) {
    source = spool.tee(source, message.eight_bit_text());
  }
  if (status == 0) {
    trace_header_block(session, message.header_block(),
                       message.header_length());
    status = send_smtp_text(&session, source);
  }
  if (status != 0 && status != text_source_failed &&
      settings.spool_folder != nullptr &&
      session.failure == smtp_failure::passing) {
    status = keep_message(settings, &spool);
    if (status == 0) {
      return exit_queued;
    }
    if (status != text_source_failed) {
      return exit_code_of_queue(status);
    }
  }
  if (status == text_source_failed) {
    return exit_code_of_message(message.report_source_failure());
  }
  if (status != 0) {
    return exit_code_of_session(status);
  }
  finish_smtp_message(&session);
  close_smtp_socket(&session);
  return exit_sent;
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
  if (exit_code == 0) {
    exit_code = send_message(settings, envelope_recipients,
                             wants_esmtp(settings) ? &security : nullptr);
  }
  free(envelope_recipients);
  return exit_code;
}

// The Message-ID's domain comes from the sender, the HELO name or, failing
// both, the local host name.
static void add_message_id(run_settings* settings) {
  char host[256] = {};
  if (net_gethostname(host, sizeof host) != 0) {
    host[0] = '\0';
  }
  host[sizeof host - 1] = '\0';
  make_message_id(settings->login_name, settings->helo_host, host,
                  &settings->message_id);
}

// -check: the switches checked and the secret taken as for a send, then
// the set-up tried; the exit code a send would have had up to MAIL. A
// check without switches says EHLO all the same, to learn what the server
// offers.
static int check_and_report(const run_settings& settings) {
  int exit_code = check_server_value(settings.smtp_server);
  run_secret secret;
  smtp_security security;
  if (exit_code == 0) {
    exit_code = prepare_security(settings, &secret, &security);
  }
  if (exit_code != 0) {
    return exit_code;
  }
  return exit_code_of_session(check_setup(settings, security, limits_for(0)));
}

int run_vintrel(int argc, char** argv) {
  if (argc > 1 && text_equal_nocase(argv[1], "-flush")) {
    return exit_code_of_queue(run_flush(argc, argv));
  }
  set_quiet(false);
  run_settings settings;
  argument_texts texts;
  int exit_code = 0;
  if (parse_command_line(argc, argv, &settings, &texts, &exit_code) != 0) {
    return exit_code;
  }
  if (settings.check) {
    return check_and_report(settings);
  }
  if (settings.msgid) {
    add_message_id(&settings);
  }
  return compose_and_send(settings);
}
