"""Against a real Postfix as a submission server: STARTTLS on one port, TLS
from the first byte on another, both taking mail only after AUTH (Cyrus
SASL with a login of the test's own). The log ties each delivery to the
login that sent it; a wrong password is refused before any MAIL."""

import base64
import re

import pytest

from conftest import program_path
from postfix_server import StrictPostfix, Unavailable

SENDER = "me@example.org"
USER = "mailer@example.test"
PASSWORD = "correct horse battery staple"
MODES = ["-starttls", "-tls"]


@pytest.fixture(scope="module")
def postfix():
    try:
        server = StrictPostfix(login=(USER, PASSWORD)).start()
    except Unavailable as why:
        pytest.skip(f"no Postfix with TLS and AUTH here: {why}")
    yield server
    server.stop()


def address(postfix, mode):
    return {"-starttls": postfix.submission_address,
            "-tls": postfix.implicit_address}[mode]


def run(vintrel, postfix, tmp_path, mode, recipient, password):
    body = tmp_path / "body.txt"
    body.write_bytes(b"Sent to a submission port.\n")
    secret = tmp_path / "pass"
    secret.write_text(password + "\n")
    secret.chmod(0o600)
    # The certificate names localhost and 127.0.0.1.
    server = address(postfix, mode).replace("127.0.0.1", "localhost")
    return vintrel.run(program_path(body), "-t", recipient, "-server", server,
                       "-f", SENDER, "-s", "submission", mode, "-auth", USER,
                       "-passfile", program_path(secret),
                       "-cafile", program_path(postfix.ca_file))


def delivered_for_login(postfix, recipient):
    """Whether the log shows a message for `recipient` delivered from a
    session that logged in as USER."""
    if not postfix.wait_for_log(f"to=<{recipient}>, relay=none"):
        return False
    log = postfix.log()
    queued = re.findall(r"(\w+): client=\S+, sasl_method=(?:PLAIN|LOGIN), "
                        + re.escape(f"sasl_username={USER}") + "$", log,
                        re.MULTILINE)
    return any(re.search(re.escape(f"{queue_id}: to=<{recipient}>, "
                                   "relay=none") + ".*status=sent", log)
               for queue_id in queued)


@pytest.mark.parametrize("mode", MODES)
def test_mail_goes_through_after_login(vintrel, postfix, tmp_path, mode):
    recipient = f"{mode.strip('-')}@x.example"
    result = run(vintrel, postfix, tmp_path, mode, recipient, PASSWORD)
    assert result.code == 0, result
    assert delivered_for_login(postfix, recipient), postfix.log()


@pytest.mark.parametrize("mode", MODES)
def test_wrong_password_is_refused(vintrel, postfix, tmp_path, mode):
    recipient = f"refused-{mode.strip('-')}@x.example"
    result = run(vintrel, postfix, tmp_path, mode, recipient,
                 PASSWORD + "!")
    assert result.code == 9, result
    assert result.out.endswith(
        "Authentication failed: the server refused the login: 535 5.7.8 "
        "Error: authentication failed: authentication failure\n"), result
    assert f"to=<{recipient}>" not in postfix.log()


def sent_count(postfix):
    return postfix.log().count("status=sent")


@pytest.mark.parametrize("mode", MODES)
def test_stored_setup_checked_and_used(vintrel, postfix, tmp_path, mode):
    """The set-up stored once: -check tries it and sends nothing, a wrong
    password or an untrusted certificate fails the check as a send would
    fail, and a run naming only the body and the recipient goes through
    the stored provider, its dialogue on standard error under -v with no
    secret in it."""
    secret = tmp_path / "pass"
    secret.write_text(PASSWORD + "\n")
    secret.chmod(0o600)
    wrong = tmp_path / "wrong"
    wrong.write_text(PASSWORD + "!\n")
    wrong.chmod(0o600)
    server = address(postfix, mode).replace("127.0.0.1", "localhost")
    result = vintrel.run("-install", server, SENDER, mode, "-auth", USER,
                         "-passfile", program_path(secret), "-cafile",
                         program_path(postfix.ca_file))
    assert result.code == 0, result

    before = sent_count(postfix)
    result = vintrel.run("-check")
    assert result.code == 0, result
    assert "Server name: strict.example.test" in result.out, result
    offered = [line for line in result.out.splitlines()
               if line.startswith("Offered:")]
    for word in ("PIPELINING", "CHUNKING", "8BITMIME", "SMTPUTF8",
                 "SIZE 20000", "AUTH PLAIN LOGIN"):
        assert word in offered[0], (word, result.out)
    assert f"Login: accepted as {USER}" in result.out, result
    rows = [
        ("a wrong password passed", ["-passfile", program_path(wrong)], 9),
        ("a certificate no CA of ours signed passed",
         ["-server", server, mode, "-auth", USER, "-passfile",
          program_path(secret)], 8),
    ]
    for catches, switches, code in rows:
        result = vintrel.run("-check", *switches)
        assert result.code == code, (catches, result)
        assert result.out.endswith("Check failed, nothing sent\n"), catches

    body = tmp_path / "body.txt"
    body.write_bytes(b"Sent through the stored provider.\n")
    recipient = f"stored-{mode.strip('-')}@x.example"
    result = vintrel.run(program_path(body), "-t", recipient, "-v",
                         stderr_expected=True)
    assert result.code == 0, result
    assert delivered_for_login(postfix, recipient), postfix.log()
    assert sent_count(postfix) == before + 1, "a check sent a message"
    for expected in ("S: 220 strict.example.test", "C: EHLO ",
                     "S: 250-PIPELINING", "* TLS: TLSv1.",
                     "C: AUTH PLAIN ****", "S: 235 ",
                     f"C: RCPT To: <{recipient}>", "C: QUIT", "S: 221"):
        assert expected in result.err, (expected, result.err)
    for form in (PASSWORD, base64.b64encode(PASSWORD.encode()).decode(),
                 base64.b64encode(f"\0{USER}\0{PASSWORD}".encode()).decode()):
        assert form not in result.err, "a secret on standard error"
