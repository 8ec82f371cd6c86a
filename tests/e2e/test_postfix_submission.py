"""Against a real Postfix as a submission server: STARTTLS on one port, TLS
from the first byte on another, both taking mail only after AUTH (Cyrus
SASL with a login of the test's own). The log ties each delivery to the
login that sent it; a wrong password is refused before any MAIL."""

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
