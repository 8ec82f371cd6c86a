"""The ESMTP session of a run with any extension switch: EHLO (HELO when
the server refuses it), MAIL, RCPT and DATA in one write where the server
offers PIPELINING, the message's size declared and checked against the
server's limit, and 8-bit text declared where the server takes it and sent
quoted-printable where it does not. The wire and its faults come from the
scripted server; deliveries from aiosmtpd, which can offer or withhold
8BITMIME and SIZE, and from the strict Postfix. What arrived is read back
with Python's email package."""

import email
import email.policy
import re

import pytest

from conftest import PLATFORM, program_path
from e2e_support import SHORT_WAIT, SmtpSink
from scripted_server import ScriptedServer

SENDER = "me@example.org"
HELO_NAME = "client.example.org"
BODY = b"The body.\n.a line with a dot\n"
LOCALE = {"LC_ALL": "C.UTF-8"}
# The body's 8-bit text in the charset the run names: the arguments and
# files of the Windows build under Wine are read as code page 1252.
CHARSET, ENCODING = (("windows-1252", "cp1252") if PLATFORM == "windows"
                     else ("utf-8", "utf-8"))
EIGHT_BIT_TEXT = ("Grüße aus Köln, 5 €.\n= sign, and a long line: " + "é" * 60
                  + "\n")
REFUSED_B = ("The mail server doesn't like the name b@x.example.\n"
             "Have you set the 'To: ' field correctly?\n")
PIPELINING_EHLO = (b"250-scripted\r\n250-PIPELINING\r\n250-SIZE 100000\r\n"
                   b"250 8BITMIME\r\n")


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(BODY)
    return program_path(path)


@pytest.fixture
def stored(store):
    store.install("127.0.0.1:1", SENDER)


def run(vintrel, body, server, *args, recipients="a@x.example,b@x.example"):
    return vintrel.run(body, "-t", recipients, "-server", server.address,
                       "-hostname", HELO_NAME, *args, env=SHORT_WAIT)


def scripted(**steps):
    return ScriptedServer(**steps).start()


# --- The wire -----------------------------------------------------------

@pytest.mark.parametrize("switch", [["-esmtp"], ["-msgid"], ["-charset",
                                                               "us-ascii"],
                                    ["-replyto", "r@example.org"]])
def test_extension_switches_say_ehlo(vintrel, body, stored, switch):
    """Catches a message switch that still says HELO, and a run with SIZE
    offered that declares no size."""
    server = scripted(EHLO=b"250-scripted\r\n250 SIZE\r\n")
    try:
        result = run(vintrel, body, server, *switch)
    finally:
        server.stop()
    assert result.code == 0, result
    assert server.commands[0] == f"EHLO {HELO_NAME}"
    assert re.fullmatch(rf"MAIL From:<{SENDER}> SIZE=\d+",
                        server.commands[1]), server.commands


def test_ehlo_refused_then_helo(vintrel, body, stored):
    """Catches a run that gives up when a server knows no EHLO, and one that
    uses extensions after falling back to HELO."""
    server = scripted(EHLO=b"502 5.5.2 EHLO not understood\r\n")
    try:
        result = run(vintrel, body, server, "-esmtp")
    finally:
        server.stop()
    assert result.code == 0, result
    assert server.commands == [f"EHLO {HELO_NAME}", f"HELO {HELO_NAME}",
                               f"MAIL From:<{SENDER}>",
                               "RCPT To: <a@x.example>",
                               "RCPT To: <b@x.example>", "DATA", "QUIT"]
    assert server.text.endswith(b"\r\n\r\nThe body.\r\n..a line with a dot\r\n")


def test_pipelined_envelope_and_quit_with_the_end_of_data(vintrel, body,
                                                          stored):
    """The server answers MAIL only once DATA has come, and the text only
    once QUIT has: a client that waits for each reply stalls and fails."""
    server = ScriptedServer(pipelined=True, EHLO=PIPELINING_EHLO).start()
    try:
        result = run(vintrel, body, server, "-esmtp")
    finally:
        server.stop()
    assert result.code == 0, result
    size = server.commands[1].rsplit("=", 1)[1]
    assert server.commands == [f"EHLO {HELO_NAME}",
                               f"MAIL From:<{SENDER}> SIZE={size}",
                               "RCPT To: <a@x.example>",
                               "RCPT To: <b@x.example>", "DATA", "QUIT"]
    assert server.received.endswith(b"\r\n.\r\nQUIT\r\n")
    assert server.text.endswith(b"The body.\r\n..a line with a dot\r\n")


@pytest.mark.parametrize("catches, data, quit_sent", [
    ("the end of the text sent after DATA got 354 behind a refused "
     "recipient", b"354 go ahead\r\n", False),
    ("no QUIT after DATA was refused too", b"554 no valid recipients\r\n",
     True),
])
def test_refused_recipient_among_pipelined_cancels_the_message(
        vintrel, body, stored, catches, data, quit_sent):
    server = ScriptedServer(EHLO=PIPELINING_EHLO,
                            RCPT2=b"550 5.1.1 no such user\r\n",
                            DATA=data).start()
    try:
        result = run(vintrel, body, server, "-esmtp")
        assert server.client_closed.wait(10)
    finally:
        server.stop()
    assert result.code == 255, (catches, result)
    assert result.out.endswith(REFUSED_B +
                               "Server said: 550 5.1.1 no such user\n"), catches
    assert server.text == b"", catches
    assert b"\r\n.\r\n" not in server.received, catches
    assert ("QUIT" in server.commands) == quit_sent, (catches,
                                                      server.commands)


def test_message_over_the_servers_size_is_not_sent(vintrel, stored, tmp_path):
    """Catches a message sent to a server that said it takes less, and a
    refusal that does not give both sizes and the server's words."""
    path = tmp_path / "big.txt"
    path.write_bytes(b"x" * 70 + b"\r\n" + b"y" * 100)
    server = scripted(EHLO=b"250-scripted\r\n250-SIZE 120\r\n250 HELP\r\n")
    try:
        result = run(vintrel, program_path(path), server, "-esmtp")
    finally:
        server.stop()
    assert result.code == 255, result
    match = re.search(r"The message is (\d+) bytes, more than the mail "
                      r"server takes \(120 bytes\)\nServer said: 250-SIZE 120"
                      r"\n$", result.out)
    assert match and int(match.group(1)) > 172, result.out
    assert server.commands == [f"EHLO {HELO_NAME}", "QUIT"]


# --- Deliveries: 8BITMIME and SIZE (aiosmtpd) ---------------------------

def deliver(vintrel, stored, tmp_path, sink, *args):
    path = tmp_path / "8bit.txt"
    path.write_bytes(EIGHT_BIT_TEXT.encode(ENCODING))
    sink.start()
    try:
        result = vintrel.run(program_path(path), "-t", "a@x.example",
                             "-server", sink.address, "-s", "8-bit",
                             "-charset", CHARSET, *args, env=LOCALE)
        messages = sink.wait_for(1) if result.code == 0 else sink.messages
    finally:
        sink.stop()
    return result, messages


@pytest.mark.parametrize("offered", [True, False])
@pytest.mark.parametrize("with_file", [False, True])
def test_8bit_body_declared_or_quoted_printable(vintrel, stored, tmp_path,
                                                offered, with_file):
    """With 8BITMIME the body goes as it is with BODY=8BITMIME; without it
    (aiosmtpd also refuses the BODY parameter then) it goes
    quoted-printable, declared so, with no byte above 127 on the wire.
    Either way it decodes to the very text of the file, alone or as the
    first part beside a file."""
    sink = SmtpSink(decode_data=not offered)
    extra = []
    if with_file:
        (tmp_path / "data.bin").write_bytes(b"\x00\xff data")
        extra = ["-attach", program_path(tmp_path / "data.bin")]
    result, messages = deliver(vintrel, stored, tmp_path, sink, *extra)
    assert result.code == 0, result
    envelope = messages[0]
    raw = envelope.original_content if not offered else envelope.content
    assert ("BODY=8BITMIME" in envelope.mail_options) == offered
    message = email.message_from_bytes(raw, policy=email.policy.default)
    if with_file:
        message, attached = message.iter_parts()
        assert attached.get_payload(decode=True) == b"\x00\xff data"
    transfer = "8bit" if offered else "quoted-printable"
    assert message["Content-Transfer-Encoding"] == transfer
    assert message.get_content_charset() == CHARSET
    if not offered:
        assert max(raw) < 128
        assert all(len(line) <= 78 for line in raw.split(b"\r\n"))
    sent = EIGHT_BIT_TEXT.encode(ENCODING).replace(b"\n", b"\r\n")
    assert message.get_payload(decode=True) == sent


@pytest.mark.parametrize("with_file", [False, True])
def test_declared_size_is_the_size_that_arrives(vintrel, stored, tmp_path,
                                                with_file):
    """SIZE= gives the length of the text as it arrives (CR LF line ends,
    no dot-stuffing), for one part and for a multipart message."""
    sink = SmtpSink()
    extra = []
    if with_file:
        attached = tmp_path / "data.bin"
        attached.write_bytes(bytes(range(256)) * 3)
        extra = ["-attach", program_path(attached)]
    path = tmp_path / "body.txt"
    path.write_bytes(b"line one\r\n.line two\r\n")
    sink.start()
    try:
        result = vintrel.run(program_path(path), "-t", "a@x.example",
                             "-server", sink.address, "-esmtp", *extra)
        messages = sink.wait_for(1)
    finally:
        sink.stop()
    assert result.code == 0, result
    declared = [o for o in messages[0].mail_options if o.startswith("SIZE=")]
    assert declared == [f"SIZE={len(messages[0].content)}"]


def test_8bit_under_penguin_to_a_7bit_server_is_not_sent(vintrel, stored,
                                                         tmp_path):
    """-penguin's body holds header lines, which quoted-printable would
    garble: to a server without 8BITMIME such a body is not sent."""
    sink = SmtpSink(decode_data=True)
    result, messages = deliver(vintrel, stored, tmp_path, sink, "-penguin")
    assert result.code == 5, result
    assert "holds 8-bit text, which -penguin cannot send" in result.out
    assert messages == []


# --- The strict Postfix: PIPELINING, SIZE 20000 -------------------------

@pytest.mark.parametrize("catches, recipients, commands", [
    ("a pipelined DATA send refused", ["p1@x.example", "p2@x.example"],
     "ehlo=1 mail=1 rcpt=2 data=1 quit=1"),
    ("BDAT refused, or DATA used where BDAT keeps the all-or-nothing rule",
     ["p3@x.example"], "ehlo=1 mail=1 rcpt=1 bdat=1 quit=1"),
])
def test_pipelined_send_accepted_by_postfix(vintrel, stored, postfix, tmp_path,
                                            catches, recipients, commands):
    """Postfix offers PIPELINING and CHUNKING: several recipients go with
    DATA, one with BDAT; its log counts the commands of the session."""
    path = tmp_path / "body.txt"
    path.write_bytes(b"line one\n.dot line\nlast line without end")
    result = vintrel.run(program_path(path), "-t", ",".join(recipients),
                         "-server", postfix.address, "-esmtp", "-s",
                         "pipelined")
    assert result.code == 0, (catches, result)
    for name in recipients:
        assert postfix.wait_for_log(f"to=<{name}>, relay=none"), postfix.log()
    assert postfix.wait_for_log(commands), (catches, postfix.log())
    assert "improper command pipelining" not in postfix.log()


def test_postfix_size_limit_ends_the_run_before_mail(vintrel, stored,
                                                     postfix, tmp_path):
    path = tmp_path / "big.txt"
    path.write_bytes(b"a line of the big body\r\n" * 1000)
    result = vintrel.run(program_path(path), "-t", "c@x.example", "-server",
                         postfix.address, "-esmtp")
    assert result.code == 255, result
    assert re.search(r"more than the mail server takes \(20000 bytes\)\n"
                     r"Server said: 250-SIZE 20000\n$", result.out), result
    assert "c@x.example" not in postfix.log()


# --- SMTPUTF8 (aiosmtpd) ------------------------------------------------

UTF8_RECIPIENT = "jürgen@x.example"


@pytest.mark.parametrize("offered", [True, False])
def test_utf8_address_needs_smtputf8(vintrel, stored, body, offered):
    """Under -charset utf-8 an address in UTF-8 goes as it is, in the
    envelope (MAIL with SMTPUTF8) and in the header, where the server
    offers SMTPUTF8; elsewhere the run ends before MAIL, nothing sent."""
    sink = SmtpSink(enable_SMTPUTF8=offered)
    sink.start()
    try:
        result = vintrel.run(body, "-t", f"{UTF8_RECIPIENT} (Jürgen)",
                             "-server", sink.address, "-charset", "utf-8",
                             env=LOCALE)
        messages = sink.wait_for(1) if result.code == 0 else sink.messages
    finally:
        sink.stop()
    if not offered:
        assert result.code == 255, result
        assert result.out.endswith(
            "The mail server does not take addresses in UTF-8 (it offers no "
            "SMTPUTF8)\n"), result
        assert messages == [] and sink.recipients == []
        return
    assert result.code == 0, result
    envelope = messages[0]
    assert "SMTPUTF8" in envelope.mail_options
    assert envelope.rcpt_tos == [UTF8_RECIPIENT]
    message = email.message_from_string(envelope.content.decode("utf-8"),
                                        policy=email.policy.SMTPUTF8)
    assert message["To"].addresses[0].addr_spec == UTF8_RECIPIENT
    # The comment still goes as an encoded word.
    assert re.search(rb"\r\nTo: j\xc3\xbcrgen@x\.example \(=\?utf-8\?",
                     envelope.content), envelope.content
