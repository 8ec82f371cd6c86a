/*
 * Prints the usage text in two independent parts. The first is a fixed array of lines written out
 * in order. The second walks a small table of groups and, for each, scans the whole option table
 * for entries tagged with that group, so an option added there under a listed group appears
 * without a change here. Neither function calls the other, so the caller settles which parts
 * appear and in what order.
 */
#include "frontend/help.h"

#include <stddef.h>

#include "base/output.h"
#include "frontend/options.h"

// VINTREL_VERSION is the project version, defined by the build.
static const char* const help_text[] = {
    "Vintrel v" VINTREL_VERSION
    ": Utility to send mail from CGIs to Caldra Server via SMTP.",
    "Written and kept by the Vintrel developers; free to use and share.",
    "syntax:",
    "  Vintrel <filename> -t <recipient> [optional switches (see below)]",
    "  Vintrel -install <Caldra Server> <sender's addr> [-q]",
    "  Vintrel -h [-q]",
    "-install <Caldra Server> <sender's addr>: set default Caldra Server and "
    "sender",
    "<filename>     : file with the message body ('-' for console input,end "
    "with ^Z)",
    "-t <recipient> : recipient list (comma separated)",
    "-s <subj>      : subject line",
    "-f <sender>    : overrides the default sender address (must be known to "
    "server)",
    "-i <addr>      : a 'From:' address, not necessarily known to the SMTP "
    "server.",
    "-c <recipient> : carbon copy recipient list (comma separated)",
    "-b <recipient> : blind carbon copy recipient list (comma separated)",
    "-h             : displays this help.",
    "-mime          : MIME Quoted-Printable Content-Transfer-Encoding.",
    "-q             : supresses *all* output.",
    "-server <addr> : overrides the default Caldra SMTP server to be used.",
    "-hostname <hst>: select the hostname used to send the message",
    "-uuencode      : Send (binary) file UUEncoded",
    "-base64        : Send (binary) file using base64 (binary Mime)",
    "Note that if the '-i' option is used, <sender> is included in "
    "'Reply-to:'",
    "and 'Sender:' fields in the header of the message.",
};

void print_help() {
  for (const char* line : help_text) {
    // The text is an argument and not the format, so a percent sign in it would print as it
    // stands.
    say("%s\n", line);
  }
}

// The extension block, kept apart from help_text, which stays as it always
// was: scripts and users compare it. Each group's lines come from the
// option table.
static const struct {
  help_group group;
  const char* heading;
  // May span several lines through embedded newlines: the provider note prints as six. The last
  // newline comes from the printing loop, so the text ends without one.
  const char* note;  // null: none
} help_groups[] = {
    {help_group::provider,
     "Sending through a mail provider (see the vintrel(1) manual page):",
     "-install <server> <sender> [-starttls | -tls] [-auth <user>]\n"
     "  [-passfile <f>] [-cafile <f>] [-esmtp] [-spool <dir>]: stores these\n"
     "  switches too (files by their full names, never a password); a run\n"
     "  without -server uses them, its own switches first.\n"
     "  -install <server> <sender> alone removes them.\n"
     "Exit codes: 8 TLS could not be set up, 9 authentication failed."},
    {help_group::reader,
     "Messages that every reader shows right (see the manual page):", nullptr},
    {help_group::queue, "When the server is down (see the manual page):",
     "Exit code 16: the spool folder cannot be used."},
};

void print_extension_help() {
  // Groups appear in array order, and options within a group in option table order.
  for (const auto& group : help_groups) {
    say("\n%s\n", group.heading);
    for (size_t i = 0; i < option_count; ++i) {
      // An option whose group has no entry in help_groups matches nothing and is left out of this
      // block.
      if (options[i].group == group.group) {
        say("%s\n", options[i].help);
      }
    }
    if (group.note != nullptr) {
      say("%s\n", group.note);
    }
  }
}
