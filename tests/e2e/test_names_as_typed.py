"""Every name and word arrives as typed: header values under -charset
utf-8 (on Windows read from the UTF-16 command line, Wine passes it
through), files by names the ANSI code page cannot hold, attachment names
that readers show, and addresses at international domains. What arrives is
read back with Python's email package (policy.default and compat32) and
saved with ripmime, which names each file by its header."""

import email
import email.header
import email.policy
import email.utils
import shutil
import subprocess

import pytest

from conftest import PLATFORM, program_path

SENDER = "site@example.org"
LOCALE = {"LC_ALL": "C.UTF-8"}


@pytest.fixture(autouse=True)
def stored_defaults(store):
    store.install("127.0.0.1:1", SENDER)


def send(vintrel, smtp_sink, body, *args):
    result = vintrel.run(body, *args, "-server", smtp_sink.address, "-f",
                         SENDER, env=LOCALE)
    messages = smtp_sink.wait_for(1) if result.code == 0 else smtp_sink.messages
    return result, messages


def body_file(tmp_path, name="body.txt", text="Grüße\n"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return program_path(path)


def ripmime_names(content, folder):
    """The names ripmime saves the attached files under."""
    if shutil.which("ripmime") is None:
        pytest.skip("ripmime is not installed (scripts/install-deps test)")
    folder.mkdir()
    message = folder.parent / (folder.name + ".eml")
    message.write_bytes(content)
    subprocess.run(["ripmime", "-i", str(message), "-d", str(folder),
                    "--no-nameless"], check=True, capture_output=True)
    return sorted(p.name for p in folder.iterdir())


ATTACHMENT_NAMES = [
    "résumé é.bin",
    "Größe – Notiz.txt",
    # No character of the ANSI code page: Windows opens it by its wide
    # name only.
    "✓ erledigt 😀.txt",
    # Cut into numbered sections of the extended form.
    "Bestellbestätigung für Jürgen Müller und Zoë Schäfer, März 2024.pdf",
    "report 2024.csv",
]


@pytest.mark.parametrize("charset", [None, "utf-8"])
def test_attachment_names_every_reader_shows(vintrel, smtp_sink, tmp_path,
                                             charset):
    args = ["-t", "to@example.org"]
    if charset is not None:
        args += ["-charset", charset]
    files = tmp_path / "files"
    files.mkdir()
    for name in ATTACHMENT_NAMES:
        (files / name).write_bytes(name.encode("utf-8"))
        args += ["-attach", program_path(files / name)]
    result, messages = send(vintrel, smtp_sink, body_file(tmp_path), *args)
    assert result.code == 0, result
    content = messages[0].content
    assert max(content.split(b"\r\n\r\n", 1)[0]) < 128
    for policy in (email.policy.default, email.policy.compat32):
        message = email.message_from_bytes(content, policy=policy)
        parts = message.get_payload()[1:]
        shown = [part.get_filename() for part in parts]
        assert shown == ATTACHMENT_NAMES, policy
        for part, name in zip(parts, ATTACHMENT_NAMES):
            assert part.get_payload(decode=True) == name.encode("utf-8")
    saved = ripmime_names(content, tmp_path / "ripmime")
    assert saved == sorted(ATTACHMENT_NAMES)


def test_base64_body_name_under_charset(vintrel, smtp_sink, tmp_path):
    name = "Größe ✓.bin"
    result, messages = send(vintrel, smtp_sink,
                            body_file(tmp_path, name, "\x00\x01"), "-t",
                            "to@example.org", "-base64", "-charset", "utf-8")
    assert result.code == 0, result
    for policy in (email.policy.default, email.policy.compat32):
        message = email.message_from_bytes(messages[0].content, policy=policy)
        assert message.get_filename() == name, policy
    assert ripmime_names(messages[0].content, tmp_path / "ripmime") == [name]


WORDS = [
    # (what it catches, -s, -i, -replyto, -t, the body file's name)
    ("UTF-8 read through the ANSI code page and labelled utf-8",
     "Grüße aus Köln – Bestellung Nr. 7", "Bäckerei Müller <site@example.org>",
     "Jürgen Müller <j@example.net>", "to@example.org (Jürgen)",
     "Notiz ✓.txt"),
    ("characters outside the ANSI code page sent as '?'",
     "Erledigt ✓ 😀 Ωμέγα", "Zoë ✓ <site@example.org>",
     "\"Müller, Jürgen ✓\" <j@example.net>", "to@example.org (Łódź ✓)",
     "Notiz ✓.txt"),
    # Every ANSI argument is ASCII here: the code page gives "L" for "Ł".
    ("a look-alike letter taken for the one typed", "Łukasz",
     "Łukasz <site@example.org>", "Ł <j@example.net>", "to@example.org (Ł)",
     "body.txt"),
]


@pytest.mark.parametrize("row", WORDS, ids=[r[0] for r in WORDS])
def test_utf8_words_arrive_as_typed(vintrel, smtp_sink, tmp_path, row):
    catches, subject, sender, reply_to, to, body_name = row
    body = body_file(tmp_path, body_name, "Grüße ✓\n")
    result, messages = send(vintrel, smtp_sink, body, "-t", to, "-s", subject,
                            "-i", sender, "-replyto", reply_to, "-charset",
                            "utf-8")
    assert result.code == 0, (catches, result)
    content = messages[0].content
    assert max(content.split(b"\r\n\r\n", 1)[0]) < 128, catches
    # The older parser gives the fields as sent; decoded by hand.
    raw = email.message_from_bytes(content, policy=email.policy.compat32)
    decoded = {
        field: str(email.header.make_header(
            email.header.decode_header(raw[field])))
        for field in ("Subject", "To")
    }
    assert decoded["Subject"] == subject, catches
    assert decoded["To"] == to, catches
    message = email.message_from_bytes(content, policy=email.policy.default)
    assert str(message["Subject"]) == subject, catches
    for field, typed in (("From", sender), ("Reply-to", reply_to)):
        expected = email.utils.parseaddr(typed)
        [address] = message[field].addresses
        assert (address.display_name, address.addr_spec) == expected, (
            catches, field)
    message = email.message_from_bytes(content, policy=email.policy.default)
    assert message.get_content().replace("\r\n", "\n") == "Grüße ✓\n", \
        catches


@pytest.mark.skipif(PLATFORM != "windows",
                    reason="on Linux the arguments are the caller's bytes")
def test_windows_charset_conversion(vintrel, smtp_sink, tmp_path):
    body = body_file(tmp_path)
    # A charset with a code page: converted from the UTF-16 command line, and
    # a character it cannot hold refused, naming the option.
    result, messages = send(vintrel, smtp_sink, body, "-t", "to@example.org",
                            "-s", "Grüße € Köln", "-charset", "iso-8859-15")
    assert result.code == 0, result
    message = email.message_from_bytes(messages[0].content,
                                       policy=email.policy.default)
    assert str(message["Subject"]) == "Grüße € Köln"
    assert message["Subject"].defects == ()
    result, _ = send(vintrel, smtp_sink, body, "-t", "to@example.org", "-s",
                     "Erledigt ✓", "-charset", "iso-8859-1")
    assert result.code == 7, result
    assert result.out.endswith("-s: value holds a character that iso-8859-1 "
                               "cannot hold, nothing sent\n"), result.out
    # Without -charset the bytes are the ANSI code page's, as always.
    smtp_sink.messages.clear()
    result, messages = send(vintrel, smtp_sink, body, "-t", "to@example.org",
                            "-s", "Grüße ✓")
    assert result.code == 0, result
    subject = messages[0].content.split(b"\r\nSubject: ", 1)[1].split(
        b"\r\n", 1)[0]
    assert subject == "Grüße ?".encode("cp1252")


IDN_ROWS = [
    # (what it catches, option, value, the address in the envelope or
    # header, as sent)
    ("a recipient's international domain refused or sent raw", "-t",
     "info@müller.example (Jürgen)", "info@xn--mller-kva.example"),
    ("a domain in upper case sent unmapped", "-c", "zoe@BÜCHER.example",
     "zoe@xn--bcher-kva.example"),
    ("a blind copy's domain left out", "-b", "hidden@straße.example",
     "hidden@xn--strae-oqa.example"),
]


@pytest.mark.parametrize("row", IDN_ROWS, ids=[r[0] for r in IDN_ROWS])
def test_international_domains_go_as_a_labels(vintrel, smtp_sink, tmp_path,
                                              row):
    catches, option, value, sent = row
    if PLATFORM == "windows" and "ß" in value:
        pytest.skip("the system's IDNA2003 conversion maps ß to ss")
    result = vintrel.run(body_file(tmp_path), option, value, "-i",
                         "Bäcker <shop@bäckerei.example>", "-replyto",
                         "r@räder.example", "-server", smtp_sink.address,
                         "-f", "me@exämple.org", "-charset", "utf-8",
                         env=LOCALE)
    assert result.code == 0, (catches, result)
    [envelope] = smtp_sink.wait_for(1)
    assert envelope.rcpt_tos == [sent], catches
    assert envelope.mail_from == "me@xn--exmple-cua.org", catches
    content = envelope.content
    assert max(content.split(b"\r\n\r\n", 1)[0]) < 128, catches
    message = email.message_from_bytes(content, policy=email.policy.default)
    assert message["From"].addresses[0].addr_spec == \
        "shop@xn--bckerei-5wa.example"
    assert message["Reply-To"].addresses[0].addr_spec == "r@xn--rder-loa.example"
    if option != "-b":
        field = "To" if option == "-t" else "Cc"
        assert message[field].addresses[0].addr_spec == sent, catches


REFUSED_DOMAINS = [
    ("an empty label sent", "-t", "x@müller..example",
     "-t: not a valid international domain name, nothing sent\n"),
    ("a character no host name holds sent", "-replyto", "x@a_ü.example",
     "-replyto: not a valid international domain name, nothing sent\n"),
]
# A local part outside ASCII goes with SMTPUTF8 where the server offers it,
# and ends the run before MAIL where it does not (test_esmtp).


@pytest.mark.parametrize("row", REFUSED_DOMAINS,
                         ids=[r[0] for r in REFUSED_DOMAINS])
def test_invalid_international_domains_are_refused(vintrel, smtp_sink,
                                                   tmp_path, row):
    catches, option, value, line = row
    args = ["-t", "to@example.org", option, value, "-charset", "utf-8"]
    result, messages = send(vintrel, smtp_sink, body_file(tmp_path), *args)
    assert result.code == 7, (catches, result)
    assert result.out.endswith(line), (catches, result.out)
    assert messages == [], catches
