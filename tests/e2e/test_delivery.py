"""Whole runs against a real SMTP server: what arrives is decoded with
Python's own email, quopri, base64 and binascii and compared with the body
file."""

import binascii
import email
import email.policy
import email.utils
import os
import quopri
import random
import re
import stat

import pytest

from conftest import PLATFORM, program_path
from e2e_support import SERVER_VALUE, SmtpSink, ipv6_loopback_works
from scripted_server import ScriptedServer

SENDER = "me@example.org"


def crlf(data):
    """The body as it travels: every line end CR LF."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def received(data):
    """SMTP ends the text with CR LF "." CR LF, whose CR LF ends the last
    line: a body without a final line end arrives with one."""
    return data if data.endswith(b"\r\n") or not data else data + b"\r\n"


def parse(envelope):
    return email.message_from_bytes(envelope.content, policy=email.policy.compat32)


def body_of(envelope):
    content = envelope.content
    return content[content.index(b"\r\n\r\n") + 4:]


@pytest.fixture(autouse=True)
def stored_defaults(store):
    """A server that refuses and a sender: runs name their server."""
    store.install("127.0.0.1:1", SENDER)


def send(vintrel, smtp_sink, body_path, *args, stdin=b""):
    result = vintrel.run(body_path, *args, "-server", smtp_sink.address,
                         "-f", SENDER, stdin=stdin)
    messages = smtp_sink.wait_for(1) if result.code == 0 else smtp_sink.messages
    return result, messages


@pytest.fixture
def write_body(tmp_path):
    def write(data, name="body.bin"):
        path = tmp_path / name
        path.write_bytes(data)
        return program_path(path)
    return write


TEXT = (b"First line\n\nA line with trailing blanks   \n.starts with a dot\n"
        b"..two dots\nTabs\there and an equals sign = in it\n"
        b"caf\xe9 cr\xe8me 8-bit text\n" + b"long " * 40 + b"\nlast line\n")


def test_plain_message_arrives_whole(vintrel, smtp_sink, write_body):
    path = write_body(TEXT, "report.txt")
    result, messages = send(vintrel, smtp_sink, path, "-t", "to@example.org",
                            "-c", "cc@example.org", "-b", "bcc@example.org",
                            "-s", "Monthly report")
    assert result.code == 0, result
    assert result.out == (f"Sending {path} to to@example.org,cc@example.org,"
                          f"bcc@example.org\nSubject:Monthly report\n"
                          f"Login name is {SENDER}\n")
    envelope = messages[0]
    assert envelope.mail_from == SENDER
    assert envelope.rcpt_tos == ["to@example.org", "cc@example.org",
                                 "bcc@example.org"]
    message = parse(envelope)
    assert message["From"] == SENDER
    assert message["To"] == "to@example.org"
    assert message["Cc"] == "cc@example.org"
    assert message["Subject"] == "Monthly report"
    assert message["Bcc"] is None
    assert message["X-Mailer"] == "<Vintrel.exe -- Caldra for CGIs version 1.0.1>"
    assert email.utils.parsedate_tz(message["Date"]) is not None
    assert body_of(envelope) == crlf(TEXT)


@pytest.fixture
def ipv6_sink():
    if not ipv6_loopback_works():
        pytest.skip("no IPv6 loopback (::1) on this machine")
    sink = SmtpSink("::1")
    sink.start()
    yield sink
    sink.stop()


# An IPv6 address is written in brackets, [::1]:PORT, given with -server or
# stored with -install.
@pytest.mark.parametrize("how", ["-server", "-install"])
def test_ipv6_server_in_brackets(vintrel, store, ipv6_sink, write_body, how):
    path = write_body(TEXT, "v6.txt")
    if how == "-install":
        installed = vintrel.run("-install", ipv6_sink.address, SENDER)
        assert installed.code == 0, installed
        assert store.get(SERVER_VALUE) == ipv6_sink.address.encode() + b"\0"
        result = vintrel.run(path, "-t", "to@example.org")
    else:
        result = vintrel.run(path, "-t", "to@example.org",
                             "-server", ipv6_sink.address, "-f", SENDER)
    assert (result.code, result.out) == (
        0, f"Sending {path} to to@example.org\nLogin name is {SENDER}\n")
    # The server listens on ::1 alone.
    envelope = ipv6_sink.wait_for(1)[0]
    assert (envelope.mail_from, envelope.rcpt_tos) == (SENDER,
                                                       ["to@example.org"])
    assert body_of(envelope) == crlf(TEXT)


def test_from_address_and_defaults_subject(vintrel, smtp_sink, write_body):
    path = write_body(b"x\n", "notes.txt")
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            "-i", "web@example.org")
    assert result.code == 0, result
    message = parse(messages[0])
    assert messages[0].mail_from == SENDER
    assert message["From"] == "web@example.org"
    assert message["Sender"] == SENDER
    assert message["Reply-to"] == SENDER
    assert message["Subject"] == f"Contents of file: {path}"


def qp_decoded(data):
    """What a receiver gets back from the quoted-printable body: every line
    end CR LF, every CR of the body dropped."""
    return data.replace(b"\r", b"").replace(b"\n", b"\r\n")


def test_long_to_and_cc_lists_are_folded(vintrel, smtp_sink, write_body):
    to = [f"user{i}@example.org" for i in range(60)]
    # The envelope skips a comment; the header keeps it, comma and all.
    cc = [f"jane{i}@example.org (Doe, Jane {i})" for i in range(40)]
    result, messages = send(vintrel, smtp_sink, write_body(b"x\n"),
                            "-t", ", ".join(to), "-c", ",".join(cc))
    assert result.code == 0, result
    envelope = messages[0]
    assert envelope.rcpt_tos == to + [f"jane{i}@example.org" for i in range(40)]
    # Python's own address parser reads the folded lists back.
    message = email.message_from_bytes(envelope.content,
                                       policy=email.policy.default)
    assert [a.addr_spec for a in message["To"].addresses] == to
    assert [a.addr_spec for a in message["Cc"].addresses] == envelope.rcpt_tos[60:]
    unfolded = parse(envelope)["Cc"].replace("\r\n", "")
    assert all(f"(Doe, Jane {i})" in unfolded for i in range(40))
    # The Subject line names the body file with its folder.
    lines = [line for line in header_lines(envelope)
             if not line.startswith(b"Subject:")]
    assert max(len(line) for line in lines) <= 78
    assert sum(line.startswith(b" ") for line in lines) > 20, "not folded"


def test_quoted_printable_body_decodes_to_the_file(vintrel, smtp_sink,
                                                   write_body):
    rng = random.Random(7)
    data = TEXT + bytes(rng.randrange(256) for _ in range(3000)).replace(b"\r", b"")
    path = write_body(data)
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            "-mime")
    assert result.code == 0, result
    message = parse(messages[0])
    assert message["Content-Transfer-Encoding"] == "quoted-printable"
    assert message["Content-Type"] == "text/plain; charset=ISO-8859-1"
    encoded = body_of(messages[0])
    assert max(len(line) for line in encoded.split(b"\r\n")) <= 76
    assert quopri.decodestring(encoded) == received(qp_decoded(data))


def test_base64_body_decodes_to_the_file(vintrel, smtp_sink, write_body):
    data = os.urandom(100_001)
    path = write_body(data, "archive.bin")
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            "-base64")
    assert result.code == 0, result
    message = parse(messages[0])
    assert message["Content-Type"] == 'application/octet-stream; name="archive.bin"'
    assert message["Content-Disposition"] == 'inline; filename="archive.bin"'
    assert message.get_payload(decode=True) == data


def header_lines(envelope):
    head = envelope.content[:envelope.content.index(b"\r\n\r\n")]
    return head.split(b"\r\n")


def rfc2231_param(message, header, name):
    """The extended (RFC 2231) value of the parameter `name`, decoded by
    Python's email package; None when there is none."""
    for key, value in message.get_params(header=header):
        if key == name and isinstance(value, tuple):
            return email.utils.collapse_rfc2231_value(value)
    return None


LONG_NAME = "\u00e9" * 100 + ".bin"

# Each row: the file name (bytes: as the file system holds it), the name in
# its extended form as decoded (None: no such form), the plain-ASCII name,
# what it catches. Windows file names hold no '"', and name bytes that are
# no UTF-8 only on Linux; a '\\' separates folders on both.
ATTACHMENT_NAME_ROWS = [
    ("archive.bin", None, "archive.bin", "a plain name changed"),
    ('say "hi".bin', None, 'say "hi".bin',
     "a quote breaking the header"),
    ("caf\u00e9.bin", "caf\u00e9.bin", "caf_.bin",
     "an 8-bit name written raw into the header"),
    (b"caf\xe9.bin", "caf\u00e9.bin", "caf_.bin",
     "a name that is no UTF-8 declared as UTF-8"),
    (LONG_NAME, LONG_NAME, "_" * 100 + ".bin",
     "a long 8-bit name on lines past 78 characters or refused"),
]


@pytest.mark.parametrize("name,decoded,fallback,catches", ATTACHMENT_NAME_ROWS,
                         ids=[r[3] for r in ATTACHMENT_NAME_ROWS])
def test_attachment_name(vintrel, smtp_sink, tmp_path, name, decoded,
                         fallback, catches):
    if PLATFORM == "windows" and (isinstance(name, bytes) or '"' in name):
        pytest.skip("no such file name on Windows")
    path = tmp_path / (os.fsdecode(name) if isinstance(name, bytes) else name)
    path.write_bytes(b"\x00\x01binary\xff")
    result, messages = send(vintrel, smtp_sink, program_path(path), "-t",
                            "a@example.org", "-base64")
    assert result.code == 0, (catches, result)
    message = parse(messages[0])
    assert message.get_payload(decode=True) == b"\x00\x01binary\xff"
    for header, param in [("content-type", "name"),
                          ("content-disposition", "filename")]:
        assert message.get_param(param, header=header) == fallback, catches
        assert rfc2231_param(message, header, param) == decoded, catches
    # The extended form goes in sections that fit folded lines.
    sections = [line for line in header_lines(messages[0])
                if re.match(rb" (file)?name\*", line)]
    assert all(len(line) <= 78 for line in sections), catches
    assert (len(sections) > 2) == (name == LONG_NAME), catches


def uudecode(text):
    lines = text.split(b"\r\n")
    assert lines[0].startswith(b"begin 644 ")
    end = lines.index(b"end")
    assert lines[end - 1] == b"`"
    decoded = b"".join(binascii.a2b_uu(line) for line in lines[1:end - 1])
    return lines[0][len(b"begin 644 "):], decoded


def test_uuencoded_body_decodes_to_the_file(vintrel, smtp_sink, write_body):
    data = os.urandom(10_000) + b"\0\0\0"
    path = write_body(data, "image.raw")
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            "-uuencode")
    assert result.code == 0, result
    message = parse(messages[0])
    assert message["MIME-Version"] is None
    name, decoded = uudecode(body_of(messages[0]))
    assert (name, decoded) == (b"image.raw", data)
    data_lines = body_of(messages[0]).split(b"\r\n")[1:]
    assert not any(b" " in line for line in data_lines)


@pytest.mark.parametrize("flags,expected", [
    (["-mime", "-base64"], "quoted-printable"),
    (["-uuencode", "-mime"], "quoted-printable"),
    (["-base64", "-uuencode"], "base64"),
])
def test_encoding_priority(vintrel, smtp_sink, write_body, flags, expected):
    path = write_body(b"abc\n")
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            *flags)
    assert result.code == 0, result
    assert parse(messages[0])["Content-Transfer-Encoding"] == expected


@pytest.mark.parametrize("flag,body", [
    (None, b""), ("-mime", b""), ("-base64", b""),
    ("-uuencode", b"begin 644 empty.txt\r\n`\r\nend\r\n"),
])
def test_empty_body(vintrel, smtp_sink, write_body, flag, body):
    path = write_body(b"", "empty.txt")
    args = ["-t", "a@example.org"] + ([flag] if flag else [])
    result, messages = send(vintrel, smtp_sink, path, *args)
    assert result.code == 0, result
    content = messages[0].content
    assert content.endswith(b"\r\n\r\n" + body)


# Each row: the body, the flag, the body that must arrive (None: refused
# with exit 5 before connecting), what it catches.
ZERO_BYTE_ROWS = [
    (b"before\0after\n", None, None,
     "a plain body cut at its zero byte and sent with exit 0"),
    ("\ufeffHi\n".encode("utf-16-le"), None, None,
     "a UTF-16 text file sent as its first character"),
    (b"before\0after\n", "-mime", b"before=00after\r\n",
     "-mime no longer carrying the zero byte"),
]


@pytest.mark.parametrize("data,flag,arrived,catches", ZERO_BYTE_ROWS,
                         ids=[r[3] for r in ZERO_BYTE_ROWS])
def test_zero_byte_in_the_body(vintrel, smtp_sink, write_body, data, flag,
                               arrived, catches):
    path = write_body(data)
    args = ["-t", "a@example.org"] + ([flag] if flag else [])
    result, messages = send(vintrel, smtp_sink, path, *args)
    if arrived is None:
        assert (result.code, result.out) == (
            5, f"{path} holds a zero byte: send binary files with -base64 or "
            "-uuencode, nothing sent\n"), catches
        assert smtp_sink.wait_for(1, seconds=0.5) == [], catches
    else:
        assert result.code == 0, (catches, result)
        assert body_of(messages[0]) == arrived, catches


def test_zero_byte_in_plain_console_input(vintrel, smtp_sink):
    result, messages = send(vintrel, smtp_sink, "-", "-t", "a@example.org",
                            stdin=b"text\0more\n")
    assert (result.code, result.out) == (
        5, "console input holds a zero byte: send binary files with -base64 "
        "or -uuencode, nothing sent\n")
    assert messages == []
    assert vintrel.leftover_temp_files() == []


def test_large_eight_bit_body_with_mime_fits_and_decodes(vintrel, smtp_sink,
                                                         write_body):
    rng = random.Random(3)
    data = bytes(rng.randrange(127, 256) for _ in range(200_000))
    path = write_body(data)
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            "-mime", "-q")
    assert (result.code, result.out) == (0, "")
    encoded = body_of(messages[0])
    assert len(encoded) == 624_999 + 2  # and the final line end
    assert quopri.decodestring(encoded) == data + b"\r\n"


# Console input: what the program reads on standard input and what the body
# must be once it arrived.
CONSOLE_CASES = [
    ("LF line ends", b"a\nb\n", b"a\r\nb\r\n"),
    ("CR LF line ends", b"a\r\nb\r\n", b"a\r\nb\r\n"),
    ("no final line end", b"a\nb", b"a\r\nb"),
    ("Ctrl-Z ends piped input", b"x\r\ny\x1az", b"x\r\ny"),
    ("lone CR kept (sent as a line end)", b"a\rb\n", b"a\r\nb\r\n"),
]


@pytest.mark.parametrize("catches,stdin,body", CONSOLE_CASES,
                         ids=[c[0] for c in CONSOLE_CASES])
def test_console_input(vintrel, smtp_sink, catches, stdin, body):
    result, messages = send(vintrel, smtp_sink, "-", "-t", "a@example.org",
                            stdin=stdin)
    assert result.code == 0, result
    assert body_of(messages[0]) == received(body), catches
    assert parse(messages[0])["Subject"] == "Contents of console input"
    sending = result.out.splitlines()[0]
    assert sending.startswith("Sending ") and "qmx" in sending
    assert vintrel.leftover_temp_files() == []


def test_console_input_uuencoded_names_the_temporary_file(vintrel, smtp_sink):
    result, messages = send(vintrel, smtp_sink, "-", "-t", "a@example.org",
                            "-uuencode", stdin=b"cat\n")
    assert result.code == 0, result
    name, decoded = uudecode(body_of(messages[0]))
    assert name.startswith(b"qmx") and b"/" not in name and b"\\" not in name
    assert decoded == b"cat\n"  # encoded input is copied byte for byte
    assert parse(messages[0])["Subject"] == "Contents of console input"
    assert vintrel.leftover_temp_files() == []


# Binary bytes the text rules would change: CR LF, a lone LF, 0x1A (the end
# of text input from a pipe) and a zero byte.
BINARY_INPUT = (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256))
                + os.urandom(100_000))


@pytest.mark.parametrize("flag", ["-base64", "-uuencode"])
def test_binary_console_input_arrives_byte_for_byte(vintrel, smtp_sink, flag):
    result, messages = send(vintrel, smtp_sink, "-", "-t", "a@example.org",
                            flag, stdin=BINARY_INPUT)
    assert result.code == 0, result
    if flag == "-base64":
        decoded = parse(messages[0]).get_payload(decode=True)
    else:
        decoded = uudecode(body_of(messages[0]))[1]
    assert len(decoded) == len(BINARY_INPUT), "text rules cut the input"
    assert decoded == BINARY_INPUT
    assert vintrel.leftover_temp_files() == []


def test_registry_line_then_send_with_server_and_sender_given(vintrel, store,
                                                              smtp_sink,
                                                              write_body):
    store.clear()
    path = write_body(b"hi\n")
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org")
    assert result.code == 0, result
    assert result.out.startswith("Failed to open registry key for Vintrel\n"
                                 f"Sending {path} to a@example.org\n")
    assert len(messages) == 1


def test_stored_defaults_are_used(vintrel, store, smtp_sink, write_body):
    store.install(smtp_sink.address, SENDER)
    result = vintrel.run(write_body(b"hi\n"), "-t", "a@example.org", "-q")
    assert (result.code, result.out) == (0, "")
    assert smtp_sink.wait_for(1)[0].mail_from == SENDER


@pytest.fixture
def scripted():
    servers = []

    def start(**steps):
        server = ScriptedServer(**steps).start()
        servers.append(server)
        return server
    yield start
    for server in servers:
        server.stop()


def run_scripted(vintrel, server, body_path, *args):
    return vintrel.run(body_path, *args, "-server", server.address, "-f",
                       SENDER, "-hostname", "client.example.org")


def test_wire_bytes_of_a_whole_session(vintrel, scripted, write_body):
    server = scripted()
    path = write_body(b".dot\nbare LF\nbare CR\rend", "wire.txt")
    result = run_scripted(vintrel, server, path, "-t", "a@example.org, b@example.org",
                          "-s", "wire", "-penguin")
    assert result.code == 0, result
    assert server.client_closed.wait(5)
    assert server.commands[:4] == [
        "HELO client.example.org", f"MAIL From:<{SENDER}>",
        "RCPT To: <a@example.org>", "RCPT To: <b@example.org>"]
    assert server.commands[4:] == ["DATA", "QUIT"]
    text = bytes(server.text)
    # -penguin: no empty line after the header block, so the body's first
    # line continues it; every line end is CR LF and the leading dot doubled.
    assert text.endswith(b"X-Mailer: <Vintrel.exe -- Caldra for CGIs version "
                         b"1.0.1>\r\n..dot\r\nbare LF\r\nbare CR\r\nend\r\n")
    assert server.received.endswith(b"end\r\n.\r\nQUIT\r\n")


NO_RECIPIENT = "no recipient given (-t, -c or -b), nothing sent\n"

# Each row: the recipient options, what it catches.
NO_RECIPIENT_ROWS = [
    ([], "a run without -t, -c or -b sent with no RCPT"),
    (["-t", "(a comment only)"], "a list that cleans to nothing sent"),
    (["-t", "", "-c", " ", "-b", ","], "lists of separators sent as RCPT <>"),
]


@pytest.mark.parametrize("args,catches", NO_RECIPIENT_ROWS,
                         ids=[r[1] for r in NO_RECIPIENT_ROWS])
def test_no_recipient_is_a_usage_error(vintrel, scripted, write_body, args,
                                       catches):
    server = scripted()
    path = write_body(b"x\n")
    result = run_scripted(vintrel, server, path, *args)
    assert result.code == 1, catches
    assert result.out.startswith(NO_RECIPIENT + "Vintrel v1.0.1: "), catches
    assert result.out.endswith("and 'Sender:' fields in the header of the "
                               "message.\n"), catches
    assert server.connections == 0, catches
    quiet = run_scripted(vintrel, server, path, *args, "-q")
    assert (quiet.code, quiet.out) == (1, ""), catches


def test_message_rejected_after_the_text(vintrel, scripted, write_body):
    server = scripted(text=b"554 no thanks\r\n")
    result = run_scripted(vintrel, server, write_body(b"x\n"), "-t", "a@b.example")
    assert result.code == 255
    assert result.out.endswith("Message not accepted by server\n"
                               "Server said: 554 no thanks\n")
    assert server.client_closed.wait(5)
    # QUIT follows the refusal once; no second QUIT from a second close path.
    assert server.commands[-2:] == ["DATA", "QUIT"]
    assert server.connections == 1


def not_a_disk_file_cases(tmp_path):
    cases = [("directory", program_path(tmp_path),
              2 if PLATFORM == "windows" else 4)]
    if PLATFORM == "linux":
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        cases += [("character device", "/dev/null", 4), ("FIFO", str(fifo), 4)]
    return cases


def test_bodies_that_are_no_disk_files(vintrel, store, tmp_path):
    store.install("127.0.0.1:1", SENDER)
    for catches, path, code in not_a_disk_file_cases(tmp_path):
        result = vintrel.run(path, "-t", "a@example.org")
        expected = ("Sorry, I can only mail messages from disk files...\n"
                    if code == 4 else f"{path} does not exist\n")
        assert (result.code, result.out) == (code, expected), catches
        assert vintrel.run(path, "-t", "a@example.org", "-q").out == "", catches


def test_quiet_runs_print_nothing(vintrel, store, scripted, write_body, tmp_path):
    """-q silences every path, the registry line included."""
    store.install("127.0.0.1:1", SENDER)
    path = write_body(b"x\n")
    refused = scripted(MAIL=b"550 who?\r\n")
    runs = [
        [path, "-t", "a@b.example", "-server", refused.address],   # SMTP failure
        [path, "-t", "a@b.example", "-s", "a\nb"],                  # refusal
        [program_path(tmp_path / "missing")],                       # exit 2
        [path, "-install"],                                         # usage
        [path, "-t", "a@b.example"],                                # connect refused
        [path],                                                     # no recipient
        [write_body(b"\0", "zero.bin"), "-t", "a@b.example"],       # zero byte
    ]
    for args in runs:
        result = vintrel.run(*args, "-q")
        assert result.out == "", args
        assert result.code != 0, args
    store.clear()  # the registry line
    result = vintrel.run(path, "-t", "a@b.example", "-q")
    assert (result.code, result.out) == (12, "")
