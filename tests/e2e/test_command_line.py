"""The command line: flag scan, option parse, -install, help, the body file
test, the checks after the parse and their exit codes."""

import pytest

from conftest import program_path

HELP_LINES = [
    "Vintrel v1.0.1: Utility to send mail from CGIs to Caldra Server via SMTP.",
    None,  # the credit line, free text
    "syntax:",
    "  Vintrel <filename> -t <recipient> [optional switches (see below)]",
    "  Vintrel -install <Caldra Server> <sender's addr> [-q]",
    "  Vintrel -h [-q]",
    "-install <Caldra Server> <sender's addr>: set default Caldra Server and sender",
    "<filename>     : file with the message body ('-' for console input,end with ^Z)",
    "-t <recipient> : recipient list (comma separated)",
    "-s <subj>      : subject line",
    "-f <sender>    : overrides the default sender address (must be known to server)",
    "-i <addr>      : a 'From:' address, not necessarily known to the SMTP server.",
    "-c <recipient> : carbon copy recipient list (comma separated)",
    "-b <recipient> : blind carbon copy recipient list (comma separated)",
    "-h             : displays this help.",
    "-mime          : MIME Quoted-Printable Content-Transfer-Encoding.",
    "-q             : supresses *all* output.",
    "-server <addr> : overrides the default Caldra SMTP server to be used.",
    "-hostname <hst>: select the hostname used to send the message",
    "-uuencode      : Send (binary) file UUEncoded",
    "-base64        : Send (binary) file using base64 (binary Mime)",
    "Note that if the '-i' option is used, <sender> is included in 'Reply-to:'",
    "and 'Sender:' fields in the header of the message.",
]

INSTALL_HINT = ("to set the SMTP server's address and the user name at that "
                "address do:\nVintrel -install Caldra_Server username")
NO_SERVER = (INSTALL_HINT + "\nor use '-server <server name>' and "
             "'-f <user name>'\naborting, nothing sent\n")
REGISTRY_LINE = "Failed to open registry key for Vintrel\n"


# What -h adds behind the help text, which stays as it was: the switches
# added since, and where they are described.
EXTENSION_LINES = [
    "",
    "Sending through a mail provider (see the vintrel(1) manual page):",
    "-starttls      : STARTTLS after the greeting (-server host:587)",
    "-tls           : TLS from the first byte (port 465 when none is given)",
    "-auth <user>   : log in as <user> after TLS (AUTH PLAIN or LOGIN);",
    "                 without -tls and a port, to port 587 (submission)",
    "-xoauth2       : with -auth, log in with a bearer token (AUTH XOAUTH2)",
    "-passfile <f>  : the password or token is the first line of <f>",
    "                 (else the environment variable VINTREL_PASSWORD)",
    "-cafile <f>    : trust the PEM certificates in <f>, not the system's",
    "-insecure      : do not check the server's certificate (tests only)",
    "-esmtp         : say EHLO and use what the server offers, without TLS",
    "-v             : show the dialogue with the server on standard error",
    "                 (no password, no body text)",
    "-check         : as the first argument: connect, TLS and login with",
    "                 the stored or given switches, show what the server",
    "                 offers, send nothing; exit code as a send's",
    "-install <server> <sender> [-starttls | -tls] [-auth <user>]",
    "  [-passfile <f>] [-cafile <f>] [-esmtp] [-spool <dir>]: stores these",
    "  switches too (files by their full names, never a password); a run",
    "  without -server uses them, its own switches first.",
    "  -install <server> <sender> alone removes them.",
    "Exit codes: 8 TLS could not be set up, 9 authentication failed.",
    "",
    "Messages that every reader shows right (see the manual page):",
    "-charset <name>: charset of the body and header values (utf-8, ...);",
    "                 8-bit Subject and names go as RFC 2047 encoded words",
    "-msgid         : add a Message-ID line",
    "-replyto <addr>: a 'Reply-to:' address (a form's visitor), From unchanged",
    "-attach <file> : send <file> beside the body (up to 32 times)",
    "",
    "When the server is down (see the manual page):",
    "-spool <dir>   : when the server is down or says try later, keep the",
    "                 message in <dir> (exit code 14)",
    "-flush <dir>   : as the first argument: send the messages kept in <dir>,",
    "                 oldest first (exit code 15 when some are left)",
    "Exit code 16: the spool folder cannot be used.",
]


def assert_help(out, extensions=False):
    """The help text alone (a usage error), or for -h followed by the block
    of extensions."""
    if extensions:
        tail = "\n".join(EXTENSION_LINES) + "\n"
        assert out.endswith(tail), out
        out = out[:-len(tail)]
    lines = out.split("\n")
    assert lines[-1] == "" and len(lines) == 24, out
    for expected, line in zip(HELP_LINES, lines):
        if expected is not None:
            assert line == expected
    assert lines[1].strip() != ""


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(b"hello\n")
    return program_path(path)


def test_no_arguments_prints_help(vintrel):
    result = vintrel.run()
    assert result.code == 1
    assert_help(result.out)


# Each row: the arguments after the body file, what it would catch.
HELP_CASES = [
    (["-h"], "-h not acted on"),
    (["-H"], "-h compared with regard to case"),
    (["-t", "a@b", "-h"], "-h not seen after a value option"),
    (["-MIME"], "-mime accepted in capitals in the second pass"),
    (["-F", "x"], "-f compared without regard to case"),
    (["-I", "x"], "-i compared without regard to case"),
    (["-Penguin"], "-penguin compared without regard to case"),
    (["stray"], "unknown argument after the first accepted"),
    (["-t"], "value option at the end read past the arguments"),
    (["-install", "srv"], "-install values running past the end accepted"),
]


@pytest.mark.parametrize("args,catches", HELP_CASES)
def test_usage_errors_print_help(vintrel, store, body, args, catches):
    store.install("127.0.0.1:1", "me@example.org")
    result = vintrel.run(body, *args)
    assert result.code == 1, catches
    assert_help(result.out, extensions="-h" in (a.lower() for a in args))


@pytest.mark.parametrize("args", [
    ["-h", "-q"], ["-q", "-h"], ["-Q"], ["-t", "a", "-Q", "-h"], ["-q", "-s"],
])
def test_quiet_usage_errors_print_nothing(vintrel, store, body, args):
    store.install("127.0.0.1:1", "me@example.org")
    result = vintrel.run(body, *args)
    assert (result.code, result.out) == (1, "")


def test_value_that_looks_like_an_option_is_taken_as_value(vintrel, store,
                                                           body, smtp_sink):
    store.install(smtp_sink.address, "me@example.org")
    # "-h" after -t is the recipient list, not a request for help.
    result = vintrel.run(body, "-t", "-h")
    assert result.code in (0, 255)
    assert "syntax:" not in result.out
    assert f"Sending {body} to -h\n" in result.out


def test_missing_body_file(vintrel, store, tmp_path):
    store.install("127.0.0.1:1", "me@example.org")
    missing = program_path(tmp_path / "nope.txt")
    result = vintrel.run(missing, "-h")
    assert (result.code, result.out) == (2, f"{missing} does not exist\n")
    assert vintrel.run(missing, "-q").out == ""
    assert vintrel.run("", "-t", "x").out == " does not exist\n"


def test_first_argument_taken_as_option_is_still_the_body_file(vintrel, store):
    store.install("127.0.0.1:1", "me@example.org")
    result = vintrel.run("-t", "a@b")
    assert (result.code, result.out) == (2, "-t does not exist\n")


def test_install_stores_server_and_sender(vintrel, store):
    result = vintrel.run("-install", "mail.example.org", "me@example.org")
    assert (result.code, result.out) == (0, "\nSMTP server set to mail.example.org\n")
    assert store.get("SMTP server") == b"mail.example.org\0"
    assert store.get("Sender") == b"me@example.org\0"
    # A second install overwrites both values.
    vintrel.run("-install", "other", "third@example.org")
    assert store.get("SMTP server") == b"other\0"
    assert store.get("Sender") == b"third@example.org\0"


# Each row: the arguments, the server and sender stored, what it catches.
# -q is a flag wherever it stands, never a value of -install nor counted.
INSTALL_QUIET_ROWS = [
    (["-install", "srv", "me@x.example", "-q"], "srv", "me@x.example",
     "-q counted among the arguments (exit 6, nothing stored)"),
    (["-install", "srv", "-q"], "srv", "",
     "-q stored as the sender"),
    (["-install", "srv", "-Q", "me@x.example"], "srv", "me@x.example",
     "-q in capitals taken as a value"),
    (["-install", "-q", "srv"], "srv", "",
     "-q before the server taken as the server"),
]


@pytest.mark.parametrize("args,server,sender,catches", INSTALL_QUIET_ROWS,
                         ids=[r[3] for r in INSTALL_QUIET_ROWS])
def test_install_with_quiet_stores_quietly(vintrel, store, args, server,
                                           sender, catches):
    result = vintrel.run(*args)
    assert (result.code, result.out) == (0, ""), catches
    assert store.get("SMTP server") == server.encode() + b"\0", catches
    assert store.get("Sender") == sender.encode() + b"\0", catches


def test_install_with_server_alone_stores_empty_sender(vintrel, store, body):
    result = vintrel.run("-install", "srv")
    assert (result.code, result.out) == (0, "\nSMTP server set to srv\n")
    assert store.get("Sender") == b"\0"
    # The next run has no login name without -f.
    result = vintrel.run(body, "-t", "a@b")
    assert (result.code, result.out) == (12, NO_SERVER)


@pytest.mark.parametrize("args,out", [
    (["-install"], INSTALL_HINT),
    (["-install", "-q"], ""),
    (["-install", "a", "b", "c"], INSTALL_HINT),
    (["-install", "a", "b", "c", "-q"], ""),
])
def test_install_with_wrong_count(vintrel, store, args, out):
    result = vintrel.run(*args)
    assert (result.code, result.out) == (6, out)
    assert store.get("SMTP server") is None


def test_nothing_stored_gives_registry_line_and_12(vintrel, body):
    result = vintrel.run(body, "-t", "a@b")
    assert (result.code, result.out) == (12, REGISTRY_LINE + NO_SERVER)
    # Quiet means quiet: in a CGI the registry line would corrupt the page.
    result = vintrel.run(body, "-t", "a@b", "-q")
    assert (result.code, result.out) == (12, "")


def test_partial_store_fills_the_server(vintrel, store, body):
    store.set("SMTP server", b"127.0.0.1:1\0")
    result = vintrel.run(body, "-t", "a@b", "-f", "me@example.org")
    # The server was read, the sender came from -f: the run goes on.
    assert result.out.startswith(REGISTRY_LINE + f"Sending {body} to a@b\n")
    assert result.code == 255


def test_empty_login_name_gives_12(vintrel, store, body):
    store.install("srv", "me@example.org")
    result = vintrel.run(body, "-f", "")
    assert (result.code, result.out) == (12, NO_SERVER)


@pytest.mark.parametrize("length,ok", [(255, True), (256, False)])
def test_stored_server_length(vintrel, store, body, length, ok):
    store.install("s" * length, "me@example.org")
    result = vintrel.run(body, "-t", "a@b", "-server", "127.0.0.1:1")
    assert result.out.startswith(REGISTRY_LINE) != ok


def test_stored_value_without_nul_filling_the_field_is_refused(vintrel, store,
                                                               body):
    store.install("srv", "me@example.org")
    store.set("Sender", b"x" * 256)
    result = vintrel.run(body)
    assert (result.code, result.out) == (12, REGISTRY_LINE + NO_SERVER)


# Values longer than their field refuse the run with 7 and store nothing.
@pytest.mark.parametrize("args,line", [
    (["-server", "s" * 256], "-server: value too long (at most 255 characters), nothing sent\n"),
    (["-hostname", "h" * 1024], "-hostname: value too long (at most 1023 characters), nothing sent\n"),
])
def test_overlong_field_values_are_refused(vintrel, store, body, args, line):
    store.install("127.0.0.1:1", "me@example.org")
    result = vintrel.run(body, *args)
    assert (result.code, result.out) == (7, line)
    assert vintrel.run(body, *args, "-q").out == ""


# The sender is checked as every later run checks it: MAIL takes 241.
@pytest.mark.parametrize("args,limit", [
    (["-install", "s" * 256, "me"], 255), (["-install", "srv", "m" * 256], 241),
])
def test_overlong_install_values_are_refused(vintrel, store, args, limit):
    result = vintrel.run(*args)
    assert (result.code, result.out) == (
        7, f"-install: value too long (at most {limit} characters), "
           "nothing sent\n")
    assert store.get("SMTP server") is None


def test_install_at_the_field_limit_is_stored(vintrel, store):
    result = vintrel.run("-install", "s" * 255, "m" * 241)
    assert result.code == 0
    assert store.get("SMTP server") == b"s" * 255 + b"\0"
    assert store.get("Sender") == b"m" * 241 + b"\0"
