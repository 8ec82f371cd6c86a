"""A mail provider set up once: the switches -install stores beside the
server and sender, the submission port for a login, the dialogue under -v
and -check, against aiosmtpd with STARTTLS or TLS and AUTH (the fixtures of
test_secure_submission) and, for a refused connection, a port where nothing
listens. Every -check row also proves that nothing was delivered."""

import base64

import pytest

from conftest import program_path
from e2e_support import SHORT_WAIT, free_port
# The TLS and AUTH servers and their certificates are those fixtures'.
from test_secure_submission import (  # noqa: F401
    BODY, PASSWORD, RECIPIENT, SENDER, USER, assert_delivered, certificates,
    pass_file, progress, sinks)

STORED_VALUES = ["STARTTLS", "TLS", "AUTH user", "Pass file", "CA file",
                 "ESMTP"]


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(BODY)
    return program_path(path)


class Provider:
    """A STARTTLS server with AUTH, the CA to trust it and a pass file."""

    def __init__(self, sinks, certificates, tmp_path, implicit=False):
        self.sink = sinks(certificates.server_context(), implicit)
        self.server = self.sink.address("localhost")
        self.ca = program_path(certificates.ca_file)
        self.secret = pass_file(tmp_path, PASSWORD)
        self.wrong = pass_file(tmp_path, "not the password", name="wrong")
        self.switches = ["-starttls" if not implicit else "-tls", "-auth",
                         USER, "-passfile", self.secret, "-cafile", self.ca]

    def install(self, vintrel, *switches):
        return vintrel.run("-install", self.server, SENDER, *switches)


def stored(store):
    return {name: store.get(name) for name in STORED_VALUES
            if store.get(name) is not None}


def test_stored_switches_used_overridden_ignored_and_removed(
        vintrel, store, sinks, certificates, tmp_path, body):
    provider = Provider(sinks, certificates, tmp_path)
    sink = provider.sink
    result = provider.install(vintrel, *provider.switches)
    assert (result.code, result.out) == (0, (
        f"\nSMTP server set to {provider.server}\n"
        f"Stored with it: -starttls -auth {USER} -passfile {provider.secret}"
        f" -cafile {provider.ca}\n")), result
    values = stored(store)
    assert values == {
        "STARTTLS": b"1\0", "AUTH user": USER.encode() + b"\0",
        "Pass file": provider.secret.encode("latin-1") + b"\0",
        "CA file": provider.ca.encode("latin-1") + b"\0"}, \
        "a switch stored under the wrong name, or a secret stored"

    # Used: the run names only the body and the recipient.
    result = vintrel.run(body, "-t", RECIPIENT)
    assert result.out == progress(body), result
    assert_delivered(sink, result, "stored switches not used")
    assert sink.logins == ["PLAIN"]

    # Overridden: the run's own switch wins over the stored one of its kind.
    rows = [
        ("a stored -passfile wins over the run's", ["-passfile",
                                                    provider.wrong], 9),
        ("a stored -starttls wins over the run's -tls", ["-tls"], 8),
    ]
    for catches, switches, code in rows:
        # A TLS hello to a port that waits for EHLO is answered by nobody:
        # the short wait ends it.
        result = vintrel.run(body, "-t", RECIPIENT, *switches, env=SHORT_WAIT)
        assert result.code == code, (catches, result)
    assert len(sink.messages) == 1 and sink.logins == ["PLAIN"]

    # Ignored with -server: this server asks for STARTTLS before MAIL.
    result = vintrel.run(body, "-t", RECIPIENT, "-f", SENDER, "-server",
                         provider.server)
    assert result.code == 255, ("stored switches used with -server", result)
    assert "Server said: 530" in result.out, result

    # Removed by a plain -install, which prints what it always printed.
    result = provider.install(vintrel)
    assert (result.code, result.out) == (
        0, f"\nSMTP server set to {provider.server}\n")
    assert stored(store) == {}, "a plain -install left provider switches"
    assert len(sink.messages) == 1


def test_install_refuses_switches_it_could_not_use(vintrel, store):
    rows = [
        ("both TLS switches stored", ["-tls", "-starttls"], 8,
         "-install: -tls and -starttls exclude each other, nothing stored\n"),
        ("a password stored for a clear connection", ["-auth", USER], 9,
         "-install: -auth needs -starttls or -tls, nothing stored\n"),
        ("a line break stored in a file name",
         ["-starttls", "-cafile", "a\nb"], 7, None),
        ("an option stored as the user name", ["-tls", "-auth", "-q"], 7,
         None),
    ]
    for catches, switches, code, out in rows:
        result = vintrel.run("-install", "mail.example.org", SENDER,
                             *switches)
        assert result.code == code, (catches, result)
        if out is not None:
            assert result.out == out, catches
        assert store.get("SMTP server") is None, catches
    result = vintrel.run("-install", "mail.example.org", SENDER, "-auth")
    assert result.code == 1, "a switch without its value stored"


def test_verbose_shows_the_dialogue_and_no_secret(vintrel, store, sinks,
                                                  certificates, tmp_path,
                                                  body):
    store.install("127.0.0.1:1", SENDER)
    secret = pass_file(tmp_path, PASSWORD)
    ca = program_path(certificates.ca_file)
    for exclude, mechanism in ((), "PLAIN"), (["PLAIN"], "LOGIN"):
        sink = sinks(certificates.server_context(), True, exclude=exclude)
        result = vintrel.run(body, "-t", RECIPIENT, "-f", SENDER, "-server",
                             sink.address("localhost"), "-tls", "-auth", USER,
                             "-passfile", secret, "-cafile", ca, "-v", "-s",
                             "Seen", stderr_expected=True)
        assert result.out == (f"Sending {body} to {RECIPIENT}\nSubject:Seen\n"
                              f"Login name is {SENDER}\n"), mechanism
        assert_delivered(sink, result, mechanism)
        err = result.err
        for expected in ("S: 220 ", "C: EHLO ", "* TLS: TLSv1.",
                         "* certificate subject: ", "* certificate issuer: ",
                         "* certificate valid until: 20",
                         f"C: MAIL From:<{SENDER}>",
                         f"C: RCPT To: <{RECIPIENT}>", "C: DATA", "S: 354",
                         "C: Subject: Seen", "* the body text is not shown",
                         "C: QUIT", "S: 221"):
            assert expected in err, (mechanism, expected, err)
        if mechanism == "PLAIN":
            assert "C: AUTH PLAIN ****\n" in err, err
        else:
            assert "C: AUTH LOGIN\nS: 334" in err and "C: ****\n" in err, err
        forms = [PASSWORD,
                   base64.b64encode(PASSWORD.encode()).decode(),
                   base64.b64encode(f"\0{USER}\0{PASSWORD}".encode()).decode()]
        for form in forms:
            assert form not in err, (mechanism, "a secret on stderr")
        assert b"Sent over TLS" not in err.encode(), "the body text shown"
        assert all(line.startswith(("C: ", "S: ", "* "))
                   for line in err.splitlines()), "a line without its mark"


def test_verbose_under_quiet_keeps_stdout_silent(vintrel, smtp_sink, body):
    result = vintrel.run(body, "-t", RECIPIENT, "-f", SENDER, "-server",
                         smtp_sink.address, "-v", "-q", stderr_expected=True)
    assert (result.code, result.out) == (0, "")
    assert "C: HELO " in result.err and "S: 250" in result.err, result
    assert len(smtp_sink.wait_for(1)) == 1


def test_check_reports_the_setup_and_sends_nothing(vintrel, store, sinks,
                                                   certificates, tmp_path):
    provider = Provider(sinks, certificates, tmp_path)
    sink = provider.sink
    assert provider.install(vintrel, *provider.switches).code == 0
    result = vintrel.run("-check")
    assert result.code == 0, result
    lines = result.out.splitlines()
    assert lines[0] == f"Checking localhost port {sink.port}", result
    assert lines[1].startswith("Server name: "), result
    assert lines[2].startswith("TLS: TLSv1."), result
    assert lines[3].startswith("Certificate: ") and "O=trustme" in lines[3]
    assert lines[4].startswith("Issued by: ") and "Testing CA" in lines[4]
    assert lines[5].startswith("Valid until: 20") and "days left)" in lines[5]
    assert lines[6].startswith("Offered:") and "AUTH PLAIN LOGIN" in lines[6]
    assert lines[7:] == [f"Login: accepted as {USER}",
                         "Check passed: a message would be sent, nothing was"]
    assert sink.logins == ["PLAIN"]

    wrong_name = sinks(certificates.server_context("wrong name"))
    refused_port = free_port()
    rows = [
        ("a wrong password passed", ["-passfile", provider.wrong], 9,
         "Authentication failed: the server refused the login: "),
        ("a certificate for another name passed",
         ["-server", wrong_name.address("localhost")] + provider.switches, 8,
         "TLS could not be set up: certificate refused: "),
        ("a refused connection passed",
         ["-server", f"127.0.0.1:{refused_port}", "-starttls"], 255,
         "Error: Mail server refused connection.\n"
         f"Server tried: 127.0.0.1 port {refused_port}\n"),
    ]
    for catches, switches, code, says in rows:
        result = vintrel.run("-check", *switches)
        assert result.code == code, (catches, result)
        assert says in result.out, (catches, result)
        assert result.out.endswith("Check failed, nothing sent\n"), catches
    for server in (sink, wrong_name):
        assert "MAIL" not in server.commands and server.messages == [], \
            "a check sent MAIL"


def test_login_without_port_goes_to_the_submission_port(vintrel, body):
    # 127.0.0.77 is loopback, where no test's server listens on 587 or 465.
    rows = [
        ("a login not sent to 587", ["-starttls", "-auth", USER], "587"),
        ("TLS from the first byte not on 465", ["-tls", "-auth", USER],
         "465"),
        ("STARTTLS without a login moved off 25", ["-starttls"], "25"),
    ]
    for catches, switches, port in rows:
        result = vintrel.run(body, "-t", RECIPIENT, "-f", SENDER, "-server",
                             "127.0.0.77", *switches,
                             env={"VINTREL_PASSWORD": PASSWORD})
        assert result.code == 255, (catches, result)
        assert result.out.endswith(
            "Error: Mail server refused connection.\n"
            f"Server tried: 127.0.0.77 port {port}\n"), (catches, result)
