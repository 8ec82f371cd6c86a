"""Messages that every reader shows right: header values in a charset as
encoded words, the body's charset, a Message-ID, a Reply-to of another
address and files beside the body. What arrives is read back with Python's
email package (policy.default) and base64, independent of the program."""

import base64
import concurrent.futures
import email
import email.header
import email.policy
import email.utils
import os
import re

import pytest

from conftest import PLATFORM, program_path

SENDER = "site@example.org"
LOCALE = {"LC_ALL": "C.UTF-8"}
# The arguments arrive in the bytes the system hands the program: UTF-8 on
# Linux, the ANSI code page (1252 under the C.UTF-8 locale) under Wine.
CHARSET, ENCODING = (("windows-1252", "cp1252") if PLATFORM == "windows"
                     else ("utf-8", "utf-8"))


@pytest.fixture(autouse=True)
def stored_defaults(store):
    store.install("127.0.0.1:1", SENDER)


def send(vintrel, smtp_sink, body, *args, stdin=b""):
    result = vintrel.run(body, *args, "-server", smtp_sink.address, "-f",
                         SENDER, stdin=stdin, env=LOCALE)
    messages = smtp_sink.wait_for(1) if result.code == 0 else smtp_sink.messages
    return result, messages


def header_defects(part):
    """The defects of a part's header fields. A file name outside ASCII
    goes as filename="..." and filename*=...; Python takes the two for one
    parameter given twice, which RFC 2231 allows and readers expect."""
    found = []
    for name, value in part.items():
        for defect in getattr(value, "defects", ()):
            if "duplicate parameter name" not in str(defect):
                found.append((name, defect))
    return found


def parsed(envelope):
    """The message, which must parse without a defect, and its line ends
    CR LF, lines of at most 78 characters in the header."""
    message = email.message_from_bytes(envelope.content,
                                       policy=email.policy.default)
    for part in message.walk():
        assert part.defects == [], part.defects
        assert header_defects(part) == []
    header = envelope.content.split(b"\r\n\r\n", 1)[0]
    for line in header.split(b"\r\n"):
        assert len(line) <= 78 or not re.search(rb"=\?", line), line
    return message


def file_names(envelope):
    """The attached files' names, read with the older parser (compat32),
    which keeps both parameters: from the RFC 2231 form when there is one,
    else from the plain parameter."""
    message = email.message_from_bytes(envelope.content,
                                       policy=email.policy.compat32)
    names = []
    for part in message.get_payload()[1:]:
        values = [v for k, v in part.get_params(header="content-disposition")
                  if k == "filename"]
        names.append(email.utils.collapse_rfc2231_value(values[-1]))
    return names


def text(value):
    return value.encode(ENCODING)


SUBJECT = "Grüße aus München – Anfrage für Zoë"
LONG_SUBJECT = "Bestellbestätigung " * 8 + "für Jürgen Müller"

CHARSET_ROWS = [
    # (what it catches, subject, -i, -replyto, -t, body, other switches)
    ("8-bit subject and display names sent raw", SUBJECT,
     "Bäckerei Müller <site@example.org>", "Jürgen Müller <v@example.net>",
     "to@example.org (Jürgen)", "Grüße,\nJürgen\n", []),
    ("a long subject cut into words that do not decode to it", LONG_SUBJECT,
     "\"Müller, Jürgen\" <site@example.org>", None, "to@example.org",
     "ASCII body\n", []),
    ("-mime declaring ISO-8859-1 for a body in another charset", SUBJECT,
     None, "\"Zoë\" <v@example.net>", "to@example.org",
     "Grüße " * 30 + "\n", ["-mime"]),
]


@pytest.mark.parametrize("row", CHARSET_ROWS, ids=[r[0] for r in CHARSET_ROWS])
def test_charset_makes_header_and_body_readable(vintrel, smtp_sink, tmp_path,
                                                row):
    catches, subject, sender, reply_to, to, body, switches = row
    path = tmp_path / "body.txt"
    path.write_bytes(text(body))
    args = ["-t", to, "-s", subject, "-charset", CHARSET, *switches]
    if sender is not None:
        args += ["-i", sender]
    if reply_to is not None:
        args += ["-replyto", reply_to]
    result, messages = send(vintrel, smtp_sink, program_path(path), *args)
    assert result.code == 0, (catches, result)
    message = parsed(messages[0])
    # Without SMTPUTF8 the header travels as ASCII.
    header = messages[0].content.split(b"\r\n\r\n", 1)[0]
    assert max(header) < 128, catches
    assert str(message["Subject"]) == subject, catches
    if sender is not None:
        expected = email.utils.parseaddr(sender)[0]
        assert message["From"].addresses[0].display_name == expected, catches
        assert message["From"].addresses[0].addr_spec == SENDER, catches
    if reply_to is not None:
        name, address = email.utils.parseaddr(reply_to)
        [reply] = message["Reply-To"].addresses
        assert (reply.display_name, reply.addr_spec) == (name, address), catches
        assert address not in messages[0].rcpt_tos, "-replyto is no recipient"
    assert message.get_content_charset() == CHARSET, catches
    assert message.get_content().replace("\r\n", "\n") == body, catches
    ascii_body = max(text(body)) < 128
    transfer = message["Content-Transfer-Encoding"]
    if "-mime" in switches:
        assert transfer == "quoted-printable", catches
    else:
        assert transfer == ("7bit" if ascii_body else "8bit"), catches


def test_comment_in_a_recipient_is_encoded(vintrel, smtp_sink, tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(b"x\n")
    result, messages = send(vintrel, smtp_sink, program_path(path), "-t",
                            "to@example.org (Jürgen Müller)", "-charset",
                            CHARSET)
    assert result.code == 0, result
    parsed(messages[0])
    header = messages[0].content.split(b"\r\n\r\n", 1)[0].decode("ascii")
    to = re.search(r"\r\nTo: (.*?)\r\n(?! )", header, re.S).group(1)
    comment = re.search(r"\((.*)\)", to, re.S).group(1)
    words = email.header.decode_header(comment)
    decoded = "".join(part.decode(charset) if charset else part
                      for part, charset in words)
    assert decoded == "Jürgen Müller"
    assert messages[0].rcpt_tos == ["to@example.org"]


def test_message_ids_are_unique_and_well_formed(vintrel, smtp_sink, tmp_path):
    # On Linux four runs at a time: many share a second, some start
    # together. Under Wine one at a time, as its other tests run: a Wine
    # start among several at once has failed before the program ran.
    path = tmp_path / "body.txt"
    path.write_bytes(b"x\n")
    runs = 1000
    workers = 4 if PLATFORM == "linux" else 1

    def run(_):
        return vintrel.run(program_path(path), "-t", "to@example.org",
                           "-msgid", "-server", smtp_sink.address, "-f",
                           SENDER)

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for result in pool.map(run, range(runs)):
            assert result.code == 0, result
    messages = smtp_sink.wait_for(runs)
    assert len(messages) == runs
    ids = []
    for envelope in messages:
        message = email.message_from_bytes(envelope.content,
                                           policy=email.policy.default)
        lines = envelope.content.split(b"\r\n")
        # Right after the Date line.
        assert lines[0].startswith(b"Date: ") and lines[1].startswith(
            b"Message-ID: "), lines[:3]
        value = message["Message-ID"]
        assert value.defects == ()
        assert re.fullmatch(r"<[0-9a-f]+\.[0-9a-f]+\.[0-9a-f]{16}"
                            r"@example\.org>", str(value)), value
        ids.append(str(value))
    assert len(set(ids)) == runs


def test_message_id_domain_without_at_in_the_sender(vintrel, smtp_sink,
                                                     tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(b"x\n")
    result = vintrel.run(program_path(path), "-t", "to@example.org", "-MsgId",
                         "-server", smtp_sink.address, "-f", "webmaster",
                         "-hostname", "mail.example.com")
    assert result.code == 0, result
    [envelope] = smtp_sink.wait_for(1)
    message = email.message_from_bytes(envelope.content,
                                       policy=email.policy.default)
    assert str(message["Message-ID"]).endswith("@mail.example.com>")


def attachment_rows(tmp_path):
    rows = [
        ("table.csv", b"a,b\r\n1,2\r\n", "text/csv"),
        ("photo.JPG", os.urandom(1000), "image/jpeg"),
        ("empty.pdf", b"", "application/pdf"),
        # Past the program's 64 KiB chunk, and no multiple of a line.
        ("big.bin", os.urandom(200_003), "application/octet-stream"),
        # Windows allows no '"' in a file name.
        ("té \"quoted\".txt" if PLATFORM == "linux" else "té.txt",
         b"quotes and e acute\n", "text/plain"),
    ]
    for name, data, _ in rows:
        (tmp_path / name).write_bytes(data)
    return rows


@pytest.mark.parametrize("body_from", ["file", "console input"])
def test_attached_files_arrive_whole(vintrel, smtp_sink, tmp_path, body_from):
    rows = attachment_rows(tmp_path)
    body = "Grüße mit Anhang\n.a line with a dot\n"
    args = []
    for name, _, _ in rows:
        args += ["-attach", program_path(tmp_path / name)]
    if body_from == "file":
        (tmp_path / "body.txt").write_bytes(text(body))
        result, messages = send(vintrel, smtp_sink,
                                program_path(tmp_path / "body.txt"), "-t",
                                "to@example.org", "-charset", CHARSET, *args)
    else:
        result, messages = send(vintrel, smtp_sink, "-", "-t",
                                "to@example.org", "-charset", CHARSET, *args,
                                stdin=text(body))
    assert result.code == 0, result
    message = parsed(messages[0])
    assert message.get_content_type() == "multipart/mixed"
    first, *parts = message.iter_parts()
    assert first.get_content_type() == "text/plain"
    assert first.get_content_charset() == CHARSET
    assert first["Content-Transfer-Encoding"] == "8bit"
    assert first.get_content().replace("\r\n", "\n") == body
    assert len(parts) == len(rows)
    names = file_names(messages[0])
    for part, (name, data, media_type) in zip(parts, rows):
        assert part.get_content_type() == media_type, name
        assert part.get_content_disposition() == "attachment", name
        # A name that is no UTF-8 (Windows' code page) is sent as
        # ISO-8859-1, which gives "é" the same byte.
        assert names.pop(0) == name, name
        assert part.get_payload(decode=True) == data, name
        # Lines of 76 characters, the last one shorter.
        lines = part.get_payload().split("\n")
        assert all(len(line.rstrip("\r")) <= 76 for line in lines), name
        if len(data) > 57:
            assert len(lines[0].rstrip("\r")) == 76, name
        assert base64.b64decode("".join(lines)) == data, name


def test_mime_body_beside_a_file(vintrel, smtp_sink, tmp_path):
    (tmp_path / "body.txt").write_bytes(b"caf\xe9 = cr\xe8me\n" * 10)
    (tmp_path / "a.zip").write_bytes(b"PK\x03\x04 not really")
    result, messages = send(vintrel, smtp_sink,
                            program_path(tmp_path / "body.txt"), "-t",
                            "to@example.org", "-mime", "-ATTACH",
                            program_path(tmp_path / "a.zip"))
    assert result.code == 0, result
    message = parsed(messages[0])
    first, part = message.iter_parts()
    assert first["Content-Transfer-Encoding"] == "quoted-printable"
    assert first.get_content_charset() == "iso-8859-1"
    assert first.get_payload(decode=True).replace(b"\r\n", b"\n") == (
        b"caf\xe9 = cr\xe8me\n" * 10)
    assert part.get_content_type() == "application/zip"
    assert part.get_payload(decode=True) == b"PK\x03\x04 not really"


def test_refusals_before_anything_is_sent(vintrel, smtp_sink, tmp_path):
    (tmp_path / "body.txt").write_bytes(b"x\n")
    (tmp_path / "a.txt").write_bytes(b"a\n")
    body = program_path(tmp_path / "body.txt")
    missing = program_path(tmp_path / "missing.pdf")
    attach = ["-attach", program_path(tmp_path / "a.txt")]
    rows = [
        ("a missing file attached", ["-attach", missing], 2,
         f"{missing} does not exist\n"),
        # Under -charset utf-8 such an address goes with SMTPUTF8
        # (test_esmtp); in any other charset it cannot go at all.
        ("a non-ASCII address in -t", ["-charset", "iso-8859-1", "-t",
                                       "jü@example.org"], 7,
         "-t: an address with bytes above 127 cannot be sent without "
         "SMTPUTF8, nothing sent\n"),
        ("a non-ASCII address in -replyto",
         ["-charset", "iso-8859-1", "-replyto", "Zoë <zoë@example.org>"], 7,
         "-replyto: an address with bytes above 127 cannot be sent without "
         "SMTPUTF8, nothing sent\n"),
        ("a charset name that could break the header line",
         ["-charset", "utf-8; x=y"], 7,
         "-charset: a charset name holds only letters, digits and - _ . :, "
         "nothing sent\n"),
        ("-attach with -base64, which makes the body the file",
         [*attach, "-base64"], 1, None),
        ("-attach with -penguin", [*attach, "-penguin"], 1, None),
        ("33 files", attach * 33, 7, "-attach: at most 32 of them, "
         "nothing sent\n"),
    ]
    if PLATFORM == "linux":
        # Windows cannot open a folder as a file: there it does not exist.
        rows.append(("a folder attached",
                     ["-attach", program_path(tmp_path)], 4,
                     "Sorry, I can only mail messages from disk files...\n"))
    for catches, args, code, out in rows:
        if "-t" not in args:
            args = [*args, "-t", "to@example.org"]
        result = vintrel.run(body, *args, "-server", smtp_sink.address,
                             "-f", SENDER, env=LOCALE)
        assert result.code == code, (catches, result)
        if out is not None:
            assert result.out.endswith(out), (catches, result)
    assert smtp_sink.messages == []
