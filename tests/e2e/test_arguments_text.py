"""Arguments outside ASCII reach the header and the wire as the bytes the
system hands the program, unconverted: on Linux the bytes of the command
line (UTF-8 here), on Windows the ANSI code page's (1252 for the C.UTF-8
locale that these runs pin)."""

from conftest import PLATFORM, program_path
from scripted_server import ScriptedServer

LOCALE = {"LC_ALL": "C.UTF-8"}


def argument_bytes(text):
    return text.encode("cp1252" if PLATFORM == "windows" else "utf-8")


def test_non_ascii_arguments_pass_unconverted(vintrel, store, tmp_path):
    store.install("127.0.0.1:1", "me@example.org")
    body = tmp_path / "body.txt"
    body.write_bytes(b"x\n")
    subject = "Grüße für Zoë, 5 €"
    author = "Jörg Müller <jm@example.org>"
    helo = "hôte.example.org"
    server = ScriptedServer().start()
    try:
        result = vintrel.run(program_path(body), "-t", "a@example.org",
                             "-s", subject, "-i", author, "-server",
                             server.address, "-f", "me@example.org",
                             "-hostname", helo, env=LOCALE)
        assert server.client_closed.wait(5)
    finally:
        server.stop()
    assert result.code == 0, result
    assert f"Subject:{argument_bytes(subject).decode('latin-1')}\n" in result.out
    text = bytes(server.text)
    assert b"\r\nSubject: " + argument_bytes(subject) + b"\r\n" in text
    assert b"\r\nFrom: " + argument_bytes(author) + b"\r\n" in text
    assert server.received.startswith(b"HELO " + argument_bytes(helo) + b"\r\n")
