/*
 * Holds the command line options as one table and answers two questions about it: which entry an
 * argument names, and whether that entry's kind is followed by a value. The kind decides which
 * member pointer of an entry is set: a scanned option points into first_pass_flags, a flag or a
 * text option into run_settings, and the remaining kinds leave all three pointers null. An entry
 * whose help group is none has a null help text. The table is constant and the functions keep no
 * state, so they can be called in any order.
 */
#include "frontend/options.h"

#include "platform/text.h"

// The options of the help text come first, in its order; -penguin is in no
// help. The extension block prints the others' lines, group by group.
const option_spec options[] = {
    {"-h", letter_case::any, option_kind::help, nullptr, nullptr, nullptr,
     value_check::none, help_group::none, nullptr},
    {"-install", letter_case::any, option_kind::install, nullptr, nullptr,
     nullptr, value_check::none, help_group::none, nullptr},
    {"-s", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::subject, value_check::none, help_group::none, nullptr},
    {"-c", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::cc_list, value_check::none, help_group::none, nullptr},
    {"-b", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::bcc_list, value_check::none, help_group::none, nullptr},
    {"-t", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::to_list, value_check::none, help_group::none, nullptr},
    {"-server", letter_case::any, option_kind::server, nullptr, nullptr,
     nullptr, value_check::none, help_group::none, nullptr},
    {"-hostname", letter_case::any, option_kind::hostname, nullptr, nullptr,
     nullptr, value_check::none, help_group::none, nullptr},
    {"-f", letter_case::exact, option_kind::text, nullptr, nullptr,
     &run_settings::login_name, value_check::none, help_group::none, nullptr},
    {"-penguin", letter_case::exact, option_kind::flag, nullptr,
     &run_settings::penguin, nullptr, value_check::none, help_group::none,
     nullptr},
    {"-mime", letter_case::exact, option_kind::scanned, &first_pass_flags::mime,
     nullptr, nullptr, value_check::none, help_group::none, nullptr},
    {"-uuencode", letter_case::exact, option_kind::scanned,
     &first_pass_flags::uuencode, nullptr, nullptr, value_check::none,
     help_group::none, nullptr},
    {"-base64", letter_case::exact, option_kind::scanned,
     &first_pass_flags::base64, nullptr, nullptr, value_check::none,
     help_group::none, nullptr},
    {"-q", letter_case::exact, option_kind::scanned, &first_pass_flags::quiet,
     nullptr, nullptr, value_check::none, help_group::none, nullptr},
    {"-i", letter_case::exact, option_kind::from, nullptr, nullptr, nullptr,
     value_check::none, help_group::none, nullptr},
    {"-starttls", letter_case::any, option_kind::flag, nullptr,
     &run_settings::starttls, nullptr, value_check::none, help_group::provider,
     "-starttls      : STARTTLS after the greeting (-server host:587)"},
    {"-tls", letter_case::any, option_kind::flag, nullptr,
     &run_settings::implicit_tls, nullptr, value_check::none,
     help_group::provider,
     "-tls           : TLS from the first byte (port 465 when none is given)"},
    {"-auth", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::auth_user, value_check::secure, help_group::provider,
     "-auth <user>   : log in as <user> after TLS (AUTH PLAIN or LOGIN);\n"
     "                 without -tls and a port, to port 587 (submission)"},
    {"-xoauth2", letter_case::any, option_kind::flag, nullptr,
     &run_settings::xoauth2, nullptr, value_check::none, help_group::provider,
     "-xoauth2       : with -auth, log in with a bearer token (AUTH XOAUTH2)"},
    {"-passfile", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::pass_file, value_check::secure, help_group::provider,
     "-passfile <f>  : the password or token is the first line of <f>\n"
     "                 (else the environment variable VINTREL_PASSWORD)"},
    {"-cafile", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::ca_file, value_check::secure, help_group::provider,
     "-cafile <f>    : trust the PEM certificates in <f>, not the system's"},
    {"-insecure", letter_case::any, option_kind::flag, nullptr,
     &run_settings::insecure, nullptr, value_check::none, help_group::provider,
     "-insecure      : do not check the server's certificate (tests only)"},
    {"-esmtp", letter_case::any, option_kind::flag, nullptr,
     &run_settings::esmtp, nullptr, value_check::none, help_group::provider,
     "-esmtp         : say EHLO and use what the server offers, without TLS"},
    {"-v", letter_case::any, option_kind::flag, nullptr, &run_settings::verbose,
     nullptr, value_check::none, help_group::provider,
     "-v             : show the dialogue with the server on standard error\n"
     "                 (no password, no body text)"},
    {"-check", letter_case::any, option_kind::check, nullptr, nullptr, nullptr,
     value_check::none, help_group::provider,
     "-check         : as the first argument: connect, TLS and login with\n"
     "                 the stored or given switches, show what the server\n"
     "                 offers, send nothing; exit code as a send's"},
    {"-charset", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::charset, value_check::charset, help_group::reader,
     "-charset <name>: charset of the body and header values (utf-8, ...);\n"
     "                 8-bit Subject and names go as RFC 2047 encoded words"},
    {"-msgid", letter_case::any, option_kind::flag, nullptr,
     &run_settings::msgid, nullptr, value_check::none, help_group::reader,
     "-msgid         : add a Message-ID line"},
    {"-replyto", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::reply_to, value_check::none, help_group::reader,
     "-replyto <addr>: a 'Reply-to:' address (a form's visitor), From "
     "unchanged"},
    {"-attach", letter_case::any, option_kind::attach, nullptr, nullptr,
     nullptr, value_check::none, help_group::reader,
     "-attach <file> : send <file> beside the body (up to 32 times)"},
    {"-spool", letter_case::any, option_kind::text, nullptr, nullptr,
     &run_settings::spool_folder, value_check::secure, help_group::queue,
     "-spool <dir>   : when the server is down or says try later, keep the\n"
     "                 message in <dir> (exit code 14)"},
    {"-flush", letter_case::any, option_kind::flush, nullptr, nullptr, nullptr,
     value_check::none, help_group::queue,
     "-flush <dir>   : as the first argument: send the messages kept in "
     "<dir>,\n"
     "                 oldest first (exit code 15 when some are left)"},
};

// Counted from the initializer above, so a new entry needs no change here. It has to stand after
// the table, because sizeof needs the array's complete type.
const size_t option_count = sizeof options / sizeof options[0];

// Walks the table from the top and returns the first entry whose name matches, so two entries that
// could match the same argument would be settled by their order. The result points into the
// constant table: it stays valid for the whole run and the caller must not free it.
const option_spec* find_option(const char* arg) {
  for (const option_spec& option : options) {
    // Each entry chooses its own comparison, so the case of an argument can matter for one option
    // and not for another. "-S" finds the entry "-s", which takes any case, while "-F" does not
    // find "-f", which is exact, and no other entry is named by that one letter.
    bool same = option.match == letter_case::any
                    ? text_equal_nocase(arg, option.name)
                    : text_equal(arg, option.name);
    if (same) {
      return &option;
    }
  }
  // Null is the answer for an argument that names no option, so a caller has to test for it before
  // it reads the entry or hands it to takes_value, which takes a reference.
  return nullptr;
}

// Decides by the kind alone, not by the member pointers: "-server" and "-attach" take a value
// though their entries have no text member to store it in.
bool takes_value(const option_spec& option) {
  switch (option.kind) {
    case option_kind::text:
    case option_kind::server:
    case option_kind::hostname:
    case option_kind::from:
    case option_kind::attach:
      return true;
    // These kinds answer false. Among them is flush, although its help line shows a <dir> behind
    // it: that directory is not announced here, so a caller cannot learn of it from this function.
    // A flag such as "-xoauth2" stands alone too, even though its help ties it to "-auth".
    case option_kind::help:
    case option_kind::install:
    case option_kind::check:
    case option_kind::flush:
    case option_kind::scanned:
    case option_kind::flag:
      break;
  }
  // Reached through the break above, and also by a kind that has no case in the switch. A new kind
  // that takes a value must therefore be added to the first group, or its value would not be
  // reported.
  return false;
}
