"""Hostile inputs and surroundings: what a caller may pass from a web form,
a caller that stops listening, and names that are no files."""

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


ADDRESS_CASES = [
    (["-f", "me@x.y> BODY=8BITMIME <z"], "-f",
     "ESMTP parameters added through the sender"),
    (["-t", "a@example.org>x"], "-t/-c/-b recipient",
     "a recipient path closed early"),
    (["-b", "a@example.org\x7f"], "-t/-c/-b recipient",
     "a control character in a recipient"),
]


@pytest.mark.parametrize("args,what,catches", ADDRESS_CASES)
def test_addresses_that_would_change_a_command_are_refused(
        vintrel, store, body, smtp_sink, args, what, catches):
    store.install(smtp_sink.address, "me@example.org")
    base = ["-t", "to@example.org"] if args[0] != "-t" else []
    result = vintrel.run(body, *base, *args)
    assert result.code == 7, catches
    assert result.out == (f"{what}: value holds <, >, a space or a control "
                          "character, which an address cannot hold, "
                          "nothing sent\n"), catches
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
