"""Hostile inputs and surroundings: what a caller may pass from a web form,
a caller that stops listening, and names that are no files."""

import collections
import email
import email.policy
import email.utils
import os
import subprocess

import pytest

from conftest import COMMAND, PLATFORM, program_path


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(b"hello\n")
    return program_path(path)


@pytest.mark.skipif(PLATFORM != "linux", reason="SIGPIPE is a POSIX signal")
def test_closed_standard_output_still_gives_exit_0(vintrel, store, body,
                                                    smtp_sink):
    # `vintrel ... | true`: the reader is gone before the first line is
    # printed. Killed by SIGPIPE (141), a script would send it again.
    store.install(smtp_sink.address, "me@example.org")
    full_env = dict(os.environ)
    full_env.update(store.environment())
    full_env["TMPDIR"] = str(vintrel.temp_dir)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        completed = subprocess.run(
            COMMAND + [str(body), "-t", "a@example.org"],
            stdout=writer, stderr=subprocess.PIPE, env=full_env, timeout=60)
    finally:
        os.close(writer)
    assert completed.returncode == 0
    assert completed.stderr == b""
    assert len(smtp_sink.wait_for(1)) == 1


DEVICE_NAMES = [
    (r"\\.\NUL", "a device opened as the body"),
    ("//./NUL", "a device named with forward slashes"),
    (r"\\?\GLOBALROOT\Device\Null", "an object path opened as the body"),
    (r"\\.\pipe\vintrel-test", "a named pipe opened as the body"),
]


@pytest.mark.skipif(PLATFORM != "windows", reason="Windows device namespace")
@pytest.mark.parametrize("name,catches", DEVICE_NAMES)
def test_device_namespace_names_are_refused(vintrel, store, name, catches):
    store.install("127.0.0.1:1", "me@example.org")
    result = vintrel.run(name, "-t", "a@example.org")
    assert (result.code, result.out) == (2, f"{name} does not exist\n"), catches


ADDRESS_REFUSAL = ("{}: value holds <, >, a space or a control character, "
                   "which an address cannot hold, nothing sent\n")

ADDRESS_CASES = [
    (["-f", "me@x.y> BODY=8BITMIME <z"], ADDRESS_REFUSAL.format("-f"),
     "ESMTP parameters added through the sender"),
    (["-t", "a@example.org>x"], ADDRESS_REFUSAL.format("-t/-c/-b recipient"),
     "a recipient path closed early"),
    # Refused already as a control character in a value the run prints.
    (["-b", "a@example.org\x7f"],
     "-b: value holds a control character, nothing sent\n",
     "a control character in a recipient"),
]


@pytest.mark.parametrize("args,out,catches", ADDRESS_CASES)
def test_addresses_that_would_change_a_command_are_refused(
        vintrel, store, body, smtp_sink, args, out, catches):
    store.install(smtp_sink.address, "me@example.org")
    base = ["-t", "to@example.org"] if args[0] != "-t" else []
    result = vintrel.run(body, *base, *args)
    assert (result.code, result.out) == (7, out), catches
    assert smtp_sink.messages == [], catches


def test_empty_lists_add_no_empty_recipient(vintrel, store, body, smtp_sink):
    # -c alone: the empty To list once went out as "RCPT To: <>".
    store.install(smtp_sink.address, "me@example.org")
    result = vintrel.run(body, "-c", "a@example.net", "-b", " , ")
    assert result.code == 0, result.out
    assert f"Sending {body} to a@example.net\n" in result.out
    [message] = smtp_sink.wait_for(1)
    assert message.rcpt_tos == ["a@example.net"]


class HostileServer:
    """Greets without end on 127.0.0.1, in one of three ways."""

    def __init__(self, behaviour):
        import socket
        import threading
        self.behaviour = behaviour
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        import socket
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            with conn:
                try:
                    self._talk(conn)
                except OSError:
                    pass  # the client gave up, as it should

    def _talk(self, conn):
        if self.behaviour == "endless lines":
            while not self._stop.is_set():
                conn.sendall(b"220-still greeting\r\n" * 64)
        elif self.behaviour == "endless line":
            conn.sendall(b"220 ")
            while not self._stop.is_set():
                conn.sendall(b"x" * 65536)
        else:  # a byte now and then, never a whole reply
            while not self._stop.wait(0.5):
                conn.sendall(b"2")

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._listener.close()


@pytest.mark.parametrize("behaviour", ["endless lines", "endless line",
                                       "one byte at a time"])
def test_hostile_server_cannot_hold_the_run(vintrel, store, body, behaviour):
    import time
    server = HostileServer(behaviour)
    try:
        store.install(f"127.0.0.1:{server.port}", "me@example.org")
        started = time.monotonic()
        result = vintrel.run(body, "-t", "a@example.org", timeout=60,
                             env={"VINTREL_TEST_DEADLINE_MS": "3000"})
        took = time.monotonic() - started
    finally:
        server.stop()
    assert result.code in (255, -1), result
    assert took < 30, f"{behaviour}: the run took {took:.0f} s"


# Each row: the arguments, the line printed, what it catches. A script's
# `vintrel "$FILE" -t "$TO"` with FILE set by a form to -install once stored
# the rest of its command line as the machine's defaults.
INSTALL_CASES = [
    (["-install", "-t", "attacker@evil.example"],
     "-install: value -t looks like an option, nothing sent\n",
     "an option taken as the server"),
    (["-install", "mail.example.org", "-t"],
     "-install: value -t looks like an option, nothing sent\n",
     "an option taken as the sender"),
    (["-install", "mail.example.org", "me@x\r\nBcc: y@z"],
     "-install: value holds a line break, nothing sent\n",
     "a sender with CR LF stored, breaking every later run"),
    (["-install", "mail.example.org", "me>x@example.org"],
     "-install: value holds <, >, a space or a control character, which an "
     "address cannot hold, nothing sent\n",
     "a sender every later run refuses stored"),
    (["-install", "mail.example.org", "me@x\x1b[2J"],
     "-install: value holds a control character, nothing sent\n",
     "an escape sequence stored as the sender"),
    (["-install", "mail.example.org", "x" * 242],
     "-install: value too long (at most 241 characters), nothing sent\n",
     "a sender too long for MAIL stored"),
    (["-install", "::1", "me@example.org"],
     "-server/-install: IPv6 address must be in brackets, as in "
     "[2001:db8::25]:25, nothing sent\n",
     "a server every later run refuses stored"),
]


@pytest.mark.parametrize("args,out,catches", INSTALL_CASES)
def test_install_values_that_would_shape_every_run_are_refused(
        vintrel, store, args, out, catches):
    store.install("old.example.org", "old@example.org")
    result = vintrel.run(*args)
    assert (result.code, result.out) == (7, out), catches
    assert store.get("SMTP server") == b"old.example.org\0", catches
    assert store.get("Sender") == b"old@example.org\0", catches


@pytest.mark.skipif(PLATFORM != "linux", reason="signals and TMPDIR of Linux")
def test_console_copy_leaves_nothing_when_the_run_is_killed(vintrel, store):
    # The visitor's text is copied while it arrives; a run ended by a signal
    # then (a CGI host's time limit) once left it in TMPDIR for anyone to
    # read, and a name there could be swapped before it was read back.
    import signal
    import time
    store.install("127.0.0.1:1", "me@example.org")
    full_env = dict(os.environ)
    full_env.update(store.environment())
    full_env["TMPDIR"] = str(vintrel.temp_dir)
    process = subprocess.Popen(
        COMMAND + ["-", "-t", "a@example.org"], stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
    try:
        process.stdin.write(b"private text from a form\n" * 1000)
        process.stdin.flush()
        time.sleep(1.0)  # the copy is under way, waiting for more input
        assert process.poll() is None
        assert vintrel.leftover_temp_files() == [], "the copy has a name"
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdin.close()
    assert vintrel.leftover_temp_files() == []


# --- Recipients a reader of the header sees ---------------------------------

def header_readings(content):
    """The addresses three readers find in the To and Cc lines: getaddresses
    as it is (strict where this Python has it), getaddresses without its
    strict checks, and the header registry of email.policy.default."""
    plain = email.message_from_bytes(content, policy=email.policy.compat32)
    values = [v.replace("\r\n", "") for name in ("To", "Cc")
              for v in plain.get_all(name, [])]
    readings = {"getaddresses": email.utils.getaddresses(values)}
    try:
        readings["getaddresses lax"] = email.utils.getaddresses(values,
                                                                strict=False)
    except TypeError:  # a Python without the strict checks
        pass
    readings = {k: [a for _, a in v if a] for k, v in readings.items()}
    modern = email.message_from_bytes(content, policy=email.policy.default)
    readings["headerregistry"] = [
        a.addr_spec for name in ("To", "Cc") for h in modern.get_all(name, [])
        for a in h.addresses]
    return readings


# Each row: what it catches, the arguments, and the option a refusal names
# (None: the message goes). Rows without -b have no hidden recipient.
LIST_ROWS = [
    ("a recipient hidden behind an escaped bracket in a comment",
     ["-c", "visitor@example.net (J\u00fcrgen\\), evil@attacker.example, 'x)",
      "-charset", "utf-8"], "-c"),
    ("the same without -charset",
     ["-c", "visitor@example.net (Jurgen\\), evil@attacker.example, 'x)"],
     "-c"),
    ("a recipient hidden behind a nested comment",
     ["-t", "visitor@example.net ((J), evil@attacker.example, (x)"], "-t"),
    ("an escaped bracket inside a closed comment",
     ["-t", "visitor@example.net (x\\) evil@attacker.example)"], "-t"),
    ("a shown recipient dropped inside single quotes",
     ["-t", "visitor@example.net, 'x, shown@example.com'"], "-t"),
    ("an apostrophe cutting an address",
     ["-t", "o'brien@example.net"], "-t"),
    ("a tab splitting one entry into two recipients",
     ["-t", "visitor@example.net\tevil@attacker.example"], "-t"),
    ("a comment joining two words into another address",
     ["-t", "a(x)evil@attacker.example"], "-t"),
    ("a group whose members the envelope misreads",
     ["-c", "friends: a@example.net, evil@attacker.example;"], "-c"),
    ("a quoted local part split at its comma",
     ["-t", '"a,evil@attacker.example"@example.net'], "-t"),
    ("a display name in a comment refused",
     ["-t", "visitor@example.net (J\u00fcrgen Smith)", "-charset", "utf-8"],
     None),
    ("a comma inside a comment refused",
     ["-t", "visitor@example.net (Smith, John)"], None),
    ("comments before and after addresses refused",
     ["-t", "(Al) a@example.net, b@example.net (B)", "-c", " c @ example.net ,"],
     None),
    ("a -b recipient counted as hidden",
     ["-t", "a@example.net (A)", "-b", "hidden@example.org"], None),
]


@pytest.mark.parametrize("catches,args,refused", LIST_ROWS,
                         ids=[r[0] for r in LIST_ROWS])
def test_every_recipient_stands_in_the_header(vintrel, store, body, smtp_sink,
                                              catches, args, refused):
    store.install(smtp_sink.address, "me@example.org")
    result = vintrel.run(body, *args)
    if refused:
        assert (result.code, result.out) == (
            7, f"{refused}: value reads as other recipients in the header "
               "than in the envelope, nothing sent\n"), catches
        assert smtp_sink.recipients == [] and smtp_sink.messages == [], catches
        return
    assert result.code == 0, (catches, result)
    [message] = smtp_sink.wait_for(1)
    hidden = args[args.index("-b") + 1:][:1] if "-b" in args else []
    shown = collections.Counter(message.rcpt_tos) - collections.Counter(hidden)
    for reader, addresses in header_readings(message.content).items():
        # The strict getaddresses gives up on a comma inside a comment and
        # then finds nothing: it shows no recipient, hidden or not.
        if reader == "getaddresses" and addresses == []:
            continue
        assert collections.Counter(addresses) == shown, (catches, reader)


# --- Control characters from a web form --------------------------------------

# Each row: the arguments after the body file, and the option the refusal
# names. The body file's own name is the first argument of the last row.
CONTROL_ROWS = [
    (["-s", "a\x1b[31mred"], "-s"),
    (["-t", "a@example.net (\x1b]0;title\x07)"], "-t"),
    (["-c", "c@example.net (x\x0cy)"], "-c"),
    (["-b", "b@example.net (\x1b[2J)"], "-b"),
    (["-i", "shop@example.net (\x0b)"], "-i"),
    (["-f", "me@example.org\x1b"], "-f"),
    (["-replyto", "r@example.net (\x7f)"], "-replyto"),
    (["-attach", "a\x1b[1mb.txt"], "-attach"),
    (["-hostname", "host\x1b.example"], "-hostname"),
    (["-passfile", "pass\x1b.txt", "-auth", "me", "-starttls"], "-passfile"),
    (["BODY", "x\x1b[31m.txt"], "body file name"),
]


@pytest.mark.parametrize("args,what", CONTROL_ROWS,
                         ids=[r[1] for r in CONTROL_ROWS])
def test_control_characters_are_refused(vintrel, store, body, smtp_sink, args,
                                        what):
    store.install(smtp_sink.address, "me@example.org")
    if args[0] == "BODY":
        args = [args[1], "-t", "to@example.org"]
    else:
        args = [body, "-t", "to@example.org", *args]
    result = vintrel.run(*args)
    assert (result.code, result.out) == (
        7, f"{what}: value holds a control character, nothing sent\n")
    assert smtp_sink.recipients == [] and smtp_sink.messages == []


def test_tabs_are_no_control_characters(vintrel, store, body, smtp_sink):
    store.install(smtp_sink.address, "me@example.org")
    result = vintrel.run(body, "-s", "a\tb", "-t", "to@example.org (T\tU)")
    assert result.code == 0, result
    [message] = smtp_sink.wait_for(1)
    assert b"\r\nSubject: a\tb\r\n" in message.content
