"""A plain body with a line longer than mail allows (998 octets before its
CR LF) goes out quoted-printable, decoded here with Python's own quopri and
email and compared with the file."""

import email
import email.policy
import quopri

import pytest

from conftest import PLATFORM, program_path
from test_delivery import (body_of, crlf, parse, received, send,
                           stored_defaults, write_body)  # noqa: F401

NOTE = "long lines: sent quoted-printable\n"
MIME_LINES = [("MIME-Version", "1.0"),
              ("Content-Type", "text/plain; charset=ISO-8859-1"),
              ("Content-Transfer-Encoding", "quoted-printable")]


def text_with_line(length, end=b"\n"):
    """Short lines around one of `length` octets holding what
    quoted-printable must escape: "=", 8-bit bytes, a trailing blank."""
    unit = b"caf\xe9 = cr\xe8me "
    long_line = (unit * (length // len(unit) + 1))[:length - 1] + b" "
    return b"first line\n.dot line\n" + long_line + end + b"last line\n"


# Each row: the body, whether it goes quoted-printable, what it catches.
ROWS = [
    (text_with_line(998), False, "a line at the limit changed"),
    (text_with_line(998, b"\r\n"), False, "the CR of CR LF counted"),
    (text_with_line(999), True, "a line one past the limit sent plain"),
    (text_with_line(20_000), True, "a long line cut or refused"),
    (b"short\n" + b"x" * 1500, True,
     "a long last line without a line end missed"),
]


@pytest.mark.parametrize("data,encoded,catches", ROWS,
                         ids=[r[2] for r in ROWS])
def test_long_line_goes_quoted_printable(vintrel, smtp_sink, write_body,
                                         data, encoded, catches):
    result, messages = send(vintrel, smtp_sink, write_body(data),
                            "-t", "a@example.org")
    assert result.code == 0, (catches, result)
    message = parse(messages[0])
    content = body_of(messages[0])
    if not encoded:
        assert body_of(messages[0]) == received(crlf(data)), catches
        assert "Content-Transfer-Encoding" not in message, catches
        assert NOTE not in result.out, catches
        return
    assert [(k, message[k]) for k, _ in MIME_LINES] == MIME_LINES, catches
    assert max(len(line) for line in content.split(b"\r\n")) <= 76, catches
    assert quopri.decodestring(content) == received(crlf(data)), catches
    assert message.get_payload(decode=True) == received(crlf(data)), catches
    assert result.out.count(NOTE) == 1, catches


def test_long_line_in_console_input(vintrel, smtp_sink):
    data = text_with_line(5000)
    result, messages = send(vintrel, smtp_sink, "-", "-t", "a@example.org",
                            stdin=data)
    assert result.code == 0, result
    assert parse(messages[0])["Content-Transfer-Encoding"] == "quoted-printable"
    assert quopri.decodestring(body_of(messages[0])) == received(crlf(data))
    assert vintrel.leftover_temp_files() == []


def test_long_line_quiet_says_nothing(vintrel, smtp_sink, write_body):
    result, messages = send(vintrel, smtp_sink, write_body(text_with_line(999)),
                            "-t", "a@example.org", "-q")
    assert (result.code, result.out) == (0, "")
    assert parse(messages[0])["Content-Transfer-Encoding"] == "quoted-printable"


@pytest.mark.parametrize("console", [False, True], ids=["file", "console"])
def test_long_line_under_penguin_is_refused(vintrel, smtp_sink, write_body,
                                            console):
    data = b"X-Own: header\n\n" + text_with_line(1200)
    path = "-" if console else write_body(data)
    result, messages = send(vintrel, smtp_sink, path, "-t", "a@example.org",
                            "-penguin", stdin=data if console else b"")
    name = "console input" if console else path
    assert (result.code, result.out) == (
        5, f"{name} has a line longer than 998 octets, which -penguin cannot "
        "send, nothing sent\n")
    assert smtp_sink.wait_for(1, seconds=0.5) == []
    assert vintrel.leftover_temp_files() == []


# -charset names the charset the long line is declared in; on Windows the
# body's bytes are what a windows-1252 editor writes.
CHARSET, ENCODING = (("windows-1252", "cp1252") if PLATFORM == "windows"
                     else ("utf-8", "utf-8"))


def test_long_line_declares_the_charset_given(vintrel, smtp_sink,
                                              write_body):
    data = ("Grüße aus Köln. " * 200 + "\n").encode(ENCODING)
    result, messages = send(vintrel, smtp_sink, write_body(data),
                            "-t", "a@example.org", "-charset", CHARSET)
    assert result.code == 0, result
    message = email.message_from_bytes(messages[0].content,
                                       policy=email.policy.default)
    assert message.defects == []
    assert message["Content-Transfer-Encoding"] == "quoted-printable"
    assert message.get_content_charset() == CHARSET
    assert message.get_payload(decode=True) == received(crlf(data))


def test_long_line_in_the_body_part_beside_a_file(vintrel, smtp_sink,
                                                  write_body, tmp_path):
    data = text_with_line(3000)
    attached = bytes(range(256)) * 40
    (tmp_path / "data.bin").write_bytes(attached)
    result, messages = send(vintrel, smtp_sink, write_body(data),
                            "-t", "a@example.org", "-attach",
                            program_path(tmp_path / "data.bin"))
    assert result.code == 0, result
    message = email.message_from_bytes(messages[0].content,
                                       policy=email.policy.default)
    body_part, file_part = message.iter_parts()
    assert body_part["Content-Transfer-Encoding"] == "quoted-printable"
    assert body_part.get_payload(decode=True) == received(crlf(data))
    assert file_part.get_payload(decode=True) == attached
    content = messages[0].content
    assert max(len(line) for line in content.split(b"\r\n")) <= 998


def test_header_that_the_mime_lines_overfill_is_refused(vintrel, write_body):
    """The values are measured before the body is read; a long line then
    adds the MIME lines, which a block that only just fitted cannot take."""
    from e2e_support import free_port
    server = f"127.0.0.1:{free_port()}"  # nothing listens: no message goes
    short = write_body(b"short line\n", "short.txt")
    long_body = write_body(text_with_line(2000), "long.txt")

    def run(count, body, *quiet):
        to = ",".join(f"a{i:05d}@example.org" for i in range(count))
        return vintrel.run(body, "-t", to, "-f", "me@example.org",
                           "-server", server, "-s", "s", *quiet)

    # The most addresses a plain body's header block takes: the run gets
    # as far as the connection.
    fits, refused = 1, 1000
    while refused - fits > 1:
        middle = (fits + refused) // 2
        if run(middle, short, "-q").code == 255:
            fits = middle
        else:
            refused = middle
    result = run(fits, long_body)
    assert result.code == 7, result
    assert result.out.endswith("the header does not fit, nothing sent\n"), \
        result
    assert run(fits, long_body, "-q").out == ""
