"""Against a real Postfix that checks HELO names, senders, sizes and bare
line feeds strictly: the default HELO name passes, and every refusal shows
the server's own words after the program's message."""

import pytest

from conftest import program_path

SENDER = "me@example.org"
RECIPIENT = "a@x.example"
RCPT_MESSAGE = (f"The mail server doesn't like the name {RECIPIENT}.\n"
                "Have you set the 'To: ' field correctly?\n")


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    # Bare line feeds, which this server refuses on the wire.
    path.write_bytes(b"line one\nline two\n.dot line\n")
    return program_path(path)


def test_default_helo_name_passes_a_strict_check(vintrel, postfix, body):
    result = vintrel.run(body, "-t", RECIPIENT, "-server", postfix.address,
                         "-f", SENDER, "-s", "strict")
    assert result.code == 0, result
    assert postfix.wait_for_log(f"to=<{RECIPIENT}>, relay=none"), postfix.log()


def test_international_domains_pass_a_strict_check(vintrel, postfix, body):
    # Without SMTPUTF8 a server takes only ASCII addresses: the domains go
    # as their A-labels.
    result = vintrel.run(body, "-t", "a@müller.example", "-server",
                         postfix.address, "-f", "me@bücher.example", "-s",
                         "Grüße", "-charset", "utf-8",
                         env={"LC_ALL": "C.UTF-8"})
    assert result.code == 0, result
    assert postfix.wait_for_log("from=<me@xn--bcher-kva.example>"), \
        postfix.log()
    assert postfix.wait_for_log("to=<a@xn--mller-kva.example>, relay=none"), \
        postfix.log()


# Each row: the arguments, the body's size in lines, the client's message,
# the server's words, what it catches.
REFUSAL_ROWS = [
    (["-hostname", "web01", "-f", SENDER], 3, RCPT_MESSAGE,
     "504 5.5.2 <web01>: Helo command rejected: need fully-qualified hostname",
     "a HELO refusal deferred to RCPT shown as the recipient's fault alone"),
    (["-f", "me"], 3, RCPT_MESSAGE,
     "504 5.5.2 <me>: Sender address rejected: need fully-qualified address",
     "a sender refusal deferred to RCPT shown as the recipient's fault alone"),
    (["-f", SENDER], 2000, "Message not accepted by server\n",
     "552 5.3.4 Error: message file too big",
     "a size limit shown without its reason"),
]


@pytest.mark.parametrize("args,lines,message,said,catches", REFUSAL_ROWS,
                         ids=[r[4] for r in REFUSAL_ROWS])
def test_refusals_show_the_servers_words(vintrel, postfix, tmp_path, args,
                                        lines, message, said, catches):
    path = tmp_path / "body.txt"
    path.write_bytes(b"a line of the body\n" * lines)
    result = vintrel.run(program_path(path), "-t", RECIPIENT, "-server",
                         postfix.address, *args)
    assert result.code == 255, (catches, result)
    assert result.out.endswith(message + "Server said: " + said + "\n"), (
        catches, result.out)
