#include "frontend/help.h"

#include "base/output.h"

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
    say("%s\n", line);
  }
}

// Kept apart from help_text, which stays as it always was: scripts and
// users compare it.
static const char* const extension_text[] = {
    "",
    "Sending through a mail provider (see the vintrel(1) manual page):",
    "-starttls      : STARTTLS after the greeting (-server host:587)",
    "-tls           : TLS from the first byte (port 465 when none is given)",
    "-auth <user>   : log in as <user> after TLS (AUTH PLAIN or LOGIN)",
    "-xoauth2       : with -auth, log in with a bearer token (AUTH XOAUTH2)",
    "-passfile <f>  : the password or token is the first line of <f>",
    "                 (else the environment variable VINTREL_PASSWORD)",
    "-cafile <f>    : trust the PEM certificates in <f>, not the system's",
    "-insecure      : do not check the server's certificate (tests only)",
    "Exit codes: 8 TLS could not be set up, 9 authentication failed.",
};

void print_extension_help() {
  for (const char* line : extension_text) {
    say("%s\n", line);
  }
}
