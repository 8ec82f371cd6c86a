"""The fault matrix: each row injects one fault for real (a scripted server
that misbehaves, a file, a permission, a store) and checks the exit code,
the exact messages, that QUIT follows while the session is open, that the
one connection is closed, that no temporary file is left, and that the body
file and the stored defaults are unchanged. docs/reliability.md lists every
row and what it catches, including the rows that live in test_command_line,
test_delivery and test_store_posix.
"""

import ctypes
import os
import re
import signal
import socket
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from conftest import COMMAND, PLATFORM, Result, program_path
from e2e_support import (SENDER_VALUE, SERVER_VALUE, SHORT_WAIT,
                          SHORT_WAIT_SECONDS, SmtpSink, free_port)
from fuse_body import FailingBody, fuse_available
from scripted_server import CLOSE, SILENT, STOP_READING, ScriptedServer, _Ended

SENDER = "me@example.org"
RECIPIENTS = "a@x.example,b@x.example"
HELO_NAME = "client.example.org"
BODY = b"The body.\n.a line with a dot\n"
LINUX = PLATFORM == "linux"
SANITIZED = os.environ.get("VINTREL_SANITIZED") == "1"

DROPPED = "Error: Connection to mailserver was dropped."
TIMEOUT = "Error: Wait a bit (possible timeout)."
NO_ANSWER = ("Error: Can't connect to mailserver (timed out if winsock.dll "
             "error 10060)")
SOCKET_MESSAGES = [DROPPED, TIMEOUT, "Error: Error sending data.",
                   "Error: Error reading socket."]
HELP_FIRST_LINE = ("Vintrel v1.0.1: Utility to send mail from CGIs to Caldra "
                   "Server via SMTP.\n")

# The commands of a whole envelope, and how many of them the client has
# sent when the server acts at each step.
ENVELOPE = [f"HELO {HELO_NAME}", f"MAIL From:<{SENDER}>",
            "RCPT To: <a@x.example>", "RCPT To: <b@x.example>", "DATA"]
SENT_BEFORE = {"greeting": 0, "HELO": 1, "MAIL": 2, "RCPT1": 3, "RCPT2": 4,
               "DATA": 5, "text": 5}
# The client's own message when the step fails.
STEP_MESSAGE = {
    "greeting": "SMTP server error",
    "HELO": "SMTP server error",
    "MAIL": "The mail server doesn't like the sender name,\n"
            "have you set your mail address correctly?",
    "RCPT1": "The mail server doesn't like the name a@x.example.\n"
             "Have you set the 'To: ' field correctly?",
    "RCPT2": "The mail server doesn't like the name b@x.example.\n"
             "Have you set the 'To: ' field correctly?",
    "DATA": "Mail server error accepting message data",
    "text": "Message not accepted by server",
}

linux_only = pytest.mark.skipif(not LINUX, reason="Linux only")


class MatrixServer(ScriptedServer):
    """The scripted server; a step may also be a function of the connection
    that sends what it likes (and raises _Ended to close)."""

    def _act(self, conn, action):
        if callable(action):
            action(conn)
            return
        super()._act(conn, action)


class Matrix:
    """One body file, stored defaults and scripted servers for a test, and
    the checks every row ends with."""

    def __init__(self, vintrel, store, tmp_path):
        self.vintrel = vintrel
        self.store = store
        self.tmp_path = tmp_path
        self.servers = []
        self.write_body(BODY)
        store.install("127.0.0.1:1", SENDER)
        self.remember_store()

    def write_body(self, data, name="body.txt"):
        self.body = self.tmp_path / name
        self.body.write_bytes(data)
        self.body_data = data

    def remember_store(self):
        self.stored = (self.store.get(SERVER_VALUE), self.store.get(SENDER_VALUE))

    def server(self, **steps):
        server = MatrixServer(**steps).start()
        self.servers.append(server)
        return server

    def progress(self, recipients=RECIPIENTS):
        return (f"Sending {program_path(self.body)} to {recipients}\n"
                f"Login name is {SENDER}\n")

    def run(self, *args, server=None, body=None, stdin=b"", env=None):
        """Runs with the body file, and with -server, -f and -hostname of
        `server` when given; `args` come after and win."""
        body = body if body is not None else self.body
        head = [body if body == "-" else program_path(body)]
        if server is not None:
            head += ["-server", server.address, "-f", SENDER,
                     "-hostname", HELO_NAME]
        return self.vintrel.run(*head, *args, stdin=stdin, env=env)

    def assert_nothing_left(self, catches=""):
        assert self.vintrel.leftover_temp_files() == [], catches
        assert self.body.read_bytes() == self.body_data, catches
        assert (self.store.get(SERVER_VALUE),
                self.store.get(SENDER_VALUE)) == self.stored, catches

    def stop(self):
        for server in self.servers:
            server.stop()


@pytest.fixture
def matrix(vintrel, store, tmp_path):
    m = Matrix(vintrel, store, tmp_path)
    yield m
    m.stop()


def assert_closed_once(server, catches):
    assert server.client_closed.wait(10), f"connection left open: {catches}"
    assert server.connections == 1, f"more than one connection: {catches}"


def socket_messages(low, high):
    one = "(?:" + "|".join(re.escape(m) for m in SOCKET_MESSAGES) + ")"
    return f"{one}{{{low},{high}}}"


# --- The server closes the connection --------------------------------------

# Each row: the step at which the server closes, what it catches. The client
# prints the failed read, its own message, sends QUIT into the closed
# connection and prints that read failing too.
CLOSE_ROWS = [
    ("greeting", "no greeting taken as a greeting"),
    ("HELO", "a drop after HELO not reported"),
    ("MAIL", "a drop after MAIL not reported"),
    ("RCPT1", "a drop after the first RCPT not reported"),
    ("RCPT2", "a drop after the k-th RCPT taken as acceptance"),
    ("DATA", "a drop after DATA not reported"),
    ("text", "a drop before the final reply taken as delivery"),
]


@pytest.mark.parametrize("step,catches", CLOSE_ROWS, ids=[r[0] for r in CLOSE_ROWS])
def test_server_closes(matrix, step, catches):
    server = matrix.server(**{step: CLOSE})
    result = matrix.run("-t", RECIPIENTS, server=server)
    expected = (matrix.progress() + DROPPED + STEP_MESSAGE[step] + "\n"
                + DROPPED)
    assert (result.code, result.out) == (255, expected), catches
    assert server.commands == ENVELOPE[:SENT_BEFORE[step]], catches
    assert_closed_once(server, catches)
    matrix.assert_nothing_left(catches)


def test_server_closes_instead_of_answering_quit(matrix):
    server = matrix.server(QUIT=CLOSE)
    result = matrix.run("-t", RECIPIENTS, server=server)
    # The message was accepted before: the run succeeds.
    assert (result.code, result.out) == (0, matrix.progress() + DROPPED)
    assert server.commands == ENVELOPE + ["QUIT"]
    assert_closed_once(server, "QUIT")
    matrix.assert_nothing_left()


def test_server_closes_in_the_middle_of_the_text(matrix):
    matrix.write_body(b"line of the body\n" * 120_000)  # 2 MB
    server = matrix.server(text=("close_after", 1000))
    result = matrix.run("-t", RECIPIENTS, server=server)
    assert result.code == 255, result
    # How the failed sends and reads show depends on when the reset arrives;
    # the client's message is always there, between socket messages.
    pattern = (re.escape(matrix.progress()) + socket_messages(1, 1)
               + re.escape("Message not accepted by server\n")
               + socket_messages(0, 2))
    assert re.fullmatch(pattern, result.out), result.out
    assert server.commands == ENVELOPE
    assert_closed_once(server, "middle of the text")
    matrix.assert_nothing_left()


# --- The server goes silent, or stops reading --------------------------------

# Each row: the step at which the server goes silent (it reads on, and
# records, until the client closes). Every wait ends after the network wait
# (shortened here; the connect row below waits the real one): the step's
# reply, then the reply to QUIT.
SILENT_ROWS = ["greeting", "HELO", "MAIL", "RCPT1", "RCPT2", "DATA", "text"]


def test_silent_and_stalled_servers_time_out(matrix):
    """All rows at once, each with its own server, so the waits overlap."""
    def silent_row(step):
        server = matrix.server(**{step: SILENT})
        result = matrix.run("-t", RECIPIENTS, server=server, env=SHORT_WAIT)
        expected = (matrix.progress() + TIMEOUT + STEP_MESSAGE[step] + "\n"
                    + TIMEOUT)
        assert (result.code, result.out) == (255, expected), step
        assert server.commands == ENVELOPE[:SENT_BEFORE[step]], step
        assert server.received.endswith(b"QUIT\r\n"), f"no QUIT after {step}"
        assert_closed_once(server, step)

    def silent_quit():
        server = matrix.server(QUIT=SILENT)
        result = matrix.run("-t", RECIPIENTS, server=server, env=SHORT_WAIT)
        assert (result.code, result.out) == (0, matrix.progress() + TIMEOUT)
        assert server.commands == ENVELOPE + ["QUIT"]
        assert_closed_once(server, "silent at QUIT")

    def stalled_text():
        # A body far larger than both sockets' buffers: the sends block
        # until the wait gives up, then the reply read, the QUIT send and
        # the QUIT reply each wait out theirs.
        big = matrix.tmp_path / "big.txt"
        big.write_bytes(b"a line of a large text\n" * 1_500_000)  # 34 MB
        server = matrix.server(text=STOP_READING)
        started = time.monotonic()
        result = matrix.run("-t", RECIPIENTS, server=server, body=big,
                            env=SHORT_WAIT)
        assert time.monotonic() - started < 10 * SHORT_WAIT_SECONDS + 20, (
            "send side did not give up")
        # The QUIT line waits too when the send buffer has no room left.
        pattern = (re.escape(f"Sending {program_path(big)} to {RECIPIENTS}\n"
                             f"Login name is {SENDER}\n" + TIMEOUT
                             + "Message not accepted by server\n")
                   + f"(?:{re.escape(TIMEOUT)}){{1,2}}")
        assert result.code == 255, result
        assert re.fullmatch(pattern, result.out), result.out
        assert server.commands == ENVELOPE
        assert server.connections == 1

    jobs = [lambda s=s: silent_row(s) for s in SILENT_ROWS]
    jobs += [silent_quit, stalled_text]
    with ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        futures = [pool.submit(job) for job in jobs]
        for future in futures:
            future.result()
    matrix.assert_nothing_left()


# --- Odd replies ---------------------------------------------------------------

def endless_continuation_then_close(conn):
    try:
        conn.sendall(b"250-and more\r\n" * 50_000)
    except OSError:
        pass  # the client gave up on the reply and closed, as it should
    raise _Ended()


# Each row: the step, the server's action there, what it catches. The
# session stays open, so QUIT follows the client's message.
ODD_REPLY_ROWS = [
    ("greeting", b"554 go away\r\n", "a refusing greeting accepted"),
    ("greeting", b"2200 four digits\r\n", "a code read from its first 3 digits"),
    ("greeting", b"hello there\r\n", "a line without a number taken as 220"),
    ("greeting", b"2\n", "a line shorter than a code read past its end"),
    ("MAIL", b"250-ok\r\n250-still ok\r\n550 no\r\n",
     "the code taken from a continuation line"),
    ("RCPT2", b"251 will forward\r\n", "251 taken as acceptance of a recipient"),
    ("DATA", b"250 ok\r\n", "text sent without the server's 354"),
]


def server_said(reply):
    """The line the client adds for a reply: its last line."""
    last = reply.rstrip(b"\n").split(b"\n")[-1].rstrip(b"\r")
    return "Server said: " + last.decode("ascii") + "\n"


@pytest.mark.parametrize("step,reply,catches", ODD_REPLY_ROWS,
                         ids=[r[2] for r in ODD_REPLY_ROWS])
def test_odd_replies(matrix, step, reply, catches):
    server = matrix.server(**{step: reply})
    result = matrix.run("-t", RECIPIENTS, server=server)
    assert (result.code, result.out) == (
        255, matrix.progress() + STEP_MESSAGE[step] + "\n"
        + server_said(reply)), catches
    assert server.commands == ENVELOPE[:SENT_BEFORE[step]] + ["QUIT"], catches
    assert_closed_once(server, catches)
    matrix.assert_nothing_left(catches)


# The server's own words, after the client's message. Each row: the step,
# the reply, the line shown, what it catches.
SERVER_SAID_ROWS = [
    ("RCPT1", b"504 5.5.2 <web01>: Helo command rejected: need fully-qualified"
     b" hostname\r\n",
     "Server said: 504 5.5.2 <web01>: Helo command rejected: need "
     "fully-qualified hostname\n",
     "a HELO refusal deferred to RCPT blamed on the recipient alone"),
    ("MAIL", b"553-5.7.1 first line\r\n553 5.7.1 <me@example.org>: Sender "
     b"address rejected: not owned by user\r\n",
     "Server said: 553 5.7.1 <me@example.org>: Sender address rejected: "
     "not owned by user\n",
     "the reason of a sender refusal not shown, or a continuation line shown"),
    ("text", b"552 5.3.4 Message size exceeds fixed limit\r\n",
     "Server said: 552 5.3.4 Message size exceeds fixed limit\n",
     "a size limit reported as a refusal without its reason"),
    ("greeting", b"554 \x1b[2J\x07bell\xe9\tx\r\n",
     "Server said: 554 ?[2J?bell??x\n",
     "control characters or 8-bit bytes passed into the output"),
    ("DATA", b"451 " + b"y" * 300 + b"\r\n",
     "Server said: 451 " + "y" * 196 + "\n",
     "an overlong reply shown past 200 characters"),
]


@pytest.mark.parametrize("step,reply,shown,catches", SERVER_SAID_ROWS,
                         ids=[r[3] for r in SERVER_SAID_ROWS])
def test_server_said(matrix, step, reply, shown, catches):
    server = matrix.server(**{step: reply})
    result = matrix.run("-t", RECIPIENTS, server=server)
    assert (result.code, result.out) == (
        255, matrix.progress() + STEP_MESSAGE[step] + "\n" + shown), catches
    assert_closed_once(server, catches)
    quiet = matrix.run("-t", RECIPIENTS, "-q", server=matrix.server(
        **{step: reply}))
    assert (quiet.code, quiet.out) == (255, ""), catches
    matrix.assert_nothing_left(catches)


def test_odd_reply_to_quit_still_succeeds(matrix):
    server = matrix.server(QUIT=b"500 what?\r\n")
    result = matrix.run("-t", RECIPIENTS, server=server)
    assert (result.code, result.out) == (0, matrix.progress())
    assert server.commands == ENVELOPE + ["QUIT"]
    assert_closed_once(server, "QUIT")


def test_endless_continuation_lines_then_close(matrix):
    server = matrix.server(HELO=endless_continuation_then_close)
    result = matrix.run("-t", RECIPIENTS, server=server)
    # A reply is given up after 100 lines, with no socket message: the
    # reply to HELO and the one to QUIT both end there.
    assert (result.code, result.out) == (
        255, matrix.progress() + "SMTP server error\n")
    assert server.commands == ENVELOPE[:1]
    assert_closed_once(server, "endless continuation")
    matrix.assert_nothing_left()


def run_measured(matrix, args):
    """Runs the program as Vintrel.run does and returns its Result and its
    own peak resident size in bytes (from wait4, not any other child)."""
    env = dict(os.environ)
    env.update(matrix.store.environment())
    env["TMPDIR"] = str(matrix.vintrel.temp_dir)
    process = subprocess.Popen(COMMAND + [str(a) for a in args],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env)
    _, status, usage = os.wait4(process.pid, 0)
    out = process.stdout.read()
    err = process.stderr.read()
    process.returncode = os.waitstatus_to_exitcode(status)
    assert err == b"", "nothing may go to standard error:\n" + err.decode("latin-1")
    return Result(process.returncode, out.decode("latin-1")), usage.ru_maxrss * 1024


def run_watching_memory(matrix, args):
    """Runs the program as Vintrel.run does and returns its Result and the
    highest peak resident size (VmHWM) read from /proc while it ran. Unlike
    wait4's figure it leaves out this test process's own memory, which
    Linux carries into a child's ru_maxrss across exec; a run of seconds is
    read every 20 ms."""
    env = dict(os.environ)
    env.update(matrix.store.environment())
    env["TMPDIR"] = str(matrix.vintrel.temp_dir)
    out_file = matrix.tmp_path / "watched.out"
    with open(out_file, "wb") as out:
        process = subprocess.Popen(COMMAND + [str(a) for a in args],
                                   stdout=out, stderr=subprocess.STDOUT,
                                   env=env)
        peak = 0
        while process.poll() is None:
            try:
                status = Path(f"/proc/{process.pid}/status").read_text()
            except OSError:
                continue
            for line in status.splitlines():
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]) * 1024)
            time.sleep(0.02)
    return Result(process.returncode, out_file.read_text("latin-1")), peak


@pytest.mark.skipif(not LINUX, reason="the program's own peak memory is "
                    "measured from its process, which Wine's process tree hides")
def test_hundred_mebibyte_reply_is_given_up_in_bounded_memory(matrix):
    line = b"220-" + b"x" * 1020 + b"\r\n"
    count = 100 * 1024  # 100 MiB of continuation lines

    def huge_greeting(conn):
        chunk = line * 1024
        try:
            for _ in range(count // 1024):
                conn.sendall(chunk)
            conn.sendall(b"220 ready at last\r\n")
        except OSError:
            raise _Ended()  # the client gave up, as it should

    server = matrix.server(greeting=huge_greeting)
    result, peak = run_measured(matrix, [
        matrix.body, "-t", RECIPIENTS, "-server", server.address, "-f",
        SENDER, "-hostname", HELO_NAME])
    # A reply is given up after 100 lines: a greeting without end cannot
    # hold the run, and nothing past HELO is said.
    assert (result.code, result.out) == (
        255, matrix.progress() + "SMTP server error\n")
    assert not any(c.startswith(("HELO", "MAIL")) for c in server.commands)
    # The reply is read line by line in a buffer of 256 bytes: the peak is
    # the program's own, far below the 100 MiB the server offered.
    assert peak < 80 * 1024 * 1024, f"peak resident size {peak} bytes"
    assert_closed_once(server, "100 MiB reply")


# Opens /dev/null until the descriptor numbers reach argv[1], then runs the
# program with them open, as a CGI host that leaks its descriptors would.
INHERIT_DESCRIPTORS = """
import os, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
while True:
    fd = os.open("/dev/null", os.O_RDONLY)
    os.set_inheritable(fd, True)
    if fd >= int(sys.argv[1]):
        break
os.execv(sys.argv[2], sys.argv[2:])
"""


@linux_only
def test_many_inherited_descriptors(matrix):
    # A socket numbered past select's range used to be written past its
    # fd_set: every wait then failed or corrupted memory. It is refused.
    import resource
    if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 1100:
        pytest.skip("descriptor limit below select's range")
    server = matrix.server()
    env = dict(os.environ)
    env.update(matrix.store.environment())
    env["TMPDIR"] = str(matrix.vintrel.temp_dir)
    completed = subprocess.run(
        ["/usr/bin/python3", "-c", INHERIT_DESCRIPTORS, "1100", *COMMAND,
         str(matrix.body), "-t", RECIPIENTS, "-server", server.address,
         "-f", SENDER], capture_output=True, env=env, timeout=60)
    assert completed.stderr == b"", completed.stderr.decode("latin-1")
    assert (completed.returncode, completed.stdout.decode()) == (
        255, matrix.progress()
        + "Error: Can't create a socket (too many simultaneous links?)")
    assert server.connections == 0
    matrix.assert_nothing_left()


# --- No server to talk to ------------------------------------------------------

def test_connection_refused(matrix):
    result = matrix.run("-t", RECIPIENTS, "-server", f"127.0.0.1:{free_port()}",
                        "-f", SENDER)
    assert (result.code, result.out) == (
        255, matrix.progress() + "Error: Mail server refused connection.")
    matrix.assert_nothing_left()


@pytest.mark.parametrize("server", [
    "nohost.invalid", "nohost.invalid:25", "no\r\nhost.invalid"])
def test_unresolvable_host(matrix, server):
    # A line break in -server never reaches the wire: it only fails the
    # lookup like any other unknown name.
    result = matrix.run("-t", RECIPIENTS, "-server", server, "-f", SENDER)
    assert (result.code, result.out) == (
        255, matrix.progress() + "Error: Can't resolve (mailserver) hostname.")
    matrix.assert_nothing_left()


class UnansweredListener:
    """A listener on 127.0.0.1 whose accept queue is full: Linux drops every
    further SYN, so a connect to it is never answered, as with a server
    behind a firewall that drops packets."""

    def __init__(self):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        # Backlog 0: one connection fills the queue.
        self._listener.listen(0)
        self.port = self._listener.getsockname()[1]
        self._filler = socket.create_connection(("127.0.0.1", self.port), 5)

    def close(self):
        self._filler.close()
        self._listener.close()


# The real 30-second wait is proven once per build, here; every other row
# that waits for a silent peer uses the short test wait.
@pytest.mark.parametrize("wait_seconds", [
    pytest.param(30, marks=pytest.mark.skipif(
        SANITIZED, reason="the real wait: once per build, in the plain pass")),
    SHORT_WAIT_SECONDS,
])
def test_connect_that_is_never_answered_ends_after_the_wait(matrix,
                                                             wait_seconds):
    env = SHORT_WAIT if wait_seconds == SHORT_WAIT_SECONDS else None
    listener = UnansweredListener()
    try:
        started = time.monotonic()
        result = matrix.run("-t", RECIPIENTS, "-server",
                            f"127.0.0.1:{listener.port}", "-f", SENDER,
                            env=env)
        seconds = time.monotonic() - started
    finally:
        listener.close()
    assert (result.code, result.out) == (255, matrix.progress() + NO_ANSWER)
    # The system alone would retry for about two minutes.
    assert wait_seconds - 1 <= seconds < wait_seconds + 10, (
        f"the connect took {seconds:.1f} s")
    matrix.assert_nothing_left()


BRACKETS = ("-server/-install: IPv6 address must be in brackets, as in "
            "[2001:db8::25]:25, nothing sent\n")


@pytest.mark.parametrize("server,stored,catches", [
    ("::1", False, "a bare IPv6 address split at its first colon"),
    ("::1:25", False, "a bare IPv6 address and port split at the last colon"),
    ("[::1", False, "an unclosed bracket taken for part of a name"),
    ("2001:db8::25", True, "a bare IPv6 address from -install not refused"),
])
def test_ipv6_server_without_brackets_is_refused(matrix, store, server,
                                                 stored, catches):
    if stored:
        store.install(server, SENDER)
        matrix.remember_store()
        result = matrix.run("-t", RECIPIENTS)
    else:
        result = matrix.run("-t", RECIPIENTS, "-server", server, "-f", SENDER)
    assert (result.code, result.out) == (7, BRACKETS), catches
    matrix.assert_nothing_left(catches)


# The addresses of a name in the order the resolver gives them.
ADDRESS_ORDER = """
import socket, sys
answers = socket.getaddrinfo(sys.argv[1], None, socket.AF_UNSPEC,
                             socket.SOCK_STREAM, socket.IPPROTO_TCP)
print(" ".join(a[4][0] for a in answers))
"""


def in_hosts_namespace(hosts):
    """A command prefix: what follows runs in a mount namespace of its own
    whose /etc/hosts is the file `hosts`."""
    return ["unshare", "--mount", "sh", "-c",
            'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts)]


def test_name_whose_first_address_refuses_delivers_through_the_next(
        matrix, tmp_path):
    name = "two.test"
    hosts = tmp_path / "hosts"
    hosts.write_text(f"127.0.0.2 {name}\n127.0.0.1 {name}\n")
    try:
        probe = subprocess.run(
            in_hosts_namespace(hosts)
            + ["/usr/bin/python3", "-c", ADDRESS_ORDER, name],
            capture_output=True, timeout=30)
    except FileNotFoundError:
        pytest.skip("no unshare command to give a name two addresses")
    if probe.returncode != 0:
        pytest.skip("cannot give a name two addresses in a mount namespace "
                    "of its own: " + probe.stderr.decode(errors="replace"))
    first, second = probe.stdout.decode().split()
    # Whichever comes first refuses: nothing listens there at that port.
    sink = SmtpSink(second)
    sink.start()
    try:
        result = matrix.vintrel.run(
            program_path(matrix.body), "-t", RECIPIENTS,
            "-server", f"{name}:{sink.port}", "-f", SENDER,
            wrapper=in_hosts_namespace(hosts))
        messages = sink.wait_for(1) if result.code == 0 else sink.messages
    finally:
        sink.stop()
    assert (result.code, result.out) == (0, matrix.progress()), (first, second)
    assert [m.rcpt_tos for m in messages] == [RECIPIENTS.split(",")]
    matrix.assert_nothing_left()


# --- Body files and the temporary file -----------------------------------------

def drop_file_override():
    """Runs in the child before exec: as root, take away the capabilities
    that let root read any file, so permissions apply as to anyone."""
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop = 24
    for capability in (1, 2):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl")


@linux_only
def test_unreadable_body_file(matrix):
    server = matrix.server()
    matrix.body.chmod(0)
    try:
        env = dict(os.environ)
        env.update(matrix.store.environment())
        env["TMPDIR"] = str(matrix.vintrel.temp_dir)
        completed = subprocess.run(
            COMMAND + [str(matrix.body), "-t", RECIPIENTS, "-server",
                       server.address, "-f", SENDER],
            capture_output=True, env=env, preexec_fn=drop_file_override,
            timeout=60)
    finally:
        matrix.body.chmod(0o644)
    # A file the program may not open is one it cannot find.
    assert completed.stderr == b""
    assert (completed.returncode, completed.stdout) == (
        2, f"{matrix.body} does not exist\n".encode())
    assert server.connections == 0
    matrix.assert_nothing_left()


class CountingServer(MatrixServer):
    """Takes a text of any size in constant memory: keeps its first 4 KiB
    and its last bytes, and counts it."""

    def __init__(self, **steps):
        super().__init__(**steps)
        self.text_head = b""
        self.text_tail = b""
        self.text_count = 0

    def _read_text(self, conn, pending):
        tail = bytes(pending)
        self.text_head = tail[:4096]
        self.text_count = len(tail)
        buffer = bytearray(4 << 20)
        view = memoryview(buffer)
        conn.settimeout(30)
        while not tail.endswith(b"\r\n.\r\n"):
            count = conn.recv_into(buffer)
            if count == 0:
                raise _Ended()
            if len(self.text_head) < 4096:
                self.text_head = (self.text_head + view[:4096].tobytes())[:4096]
            self.text_count += count
            tail = (tail + view[max(count - 4096, 0):count].tobytes())[-4096:]
        conn.settimeout(0.2)
        self.text_tail = tail[:-3]
        self.text_count -= 3
        return bytearray()


@pytest.mark.skipif(SANITIZED or not LINUX, reason=(
    "sends 5.7 GB: run once, in the plain Linux pass, where /proc shows the "
    "program's own peak memory"))
def test_body_over_four_gibibytes_goes_out_in_flat_memory(matrix):
    # A sparse file reads as zero bytes; base64 makes lines of "A" of them.
    # A size kept in 32 bits would send 1000 bytes.
    size = 4 * 1024 ** 3 + 1000
    huge = matrix.tmp_path / "huge.bin"
    with open(huge, "wb") as f:
        f.truncate(size)
    server = CountingServer().start()
    matrix.servers.append(server)
    result, peak = run_watching_memory(matrix, [
        huge, "-t", RECIPIENTS, "-server", server.address, "-f", SENDER,
        "-hostname", HELO_NAME, "-base64"])
    assert (result.code, result.out) == (
        0, f"Sending {huge} to {RECIPIENTS}\nLogin name is {SENDER}\n")
    header_length = server.text_head.index(b"\r\n\r\n") + 4
    lines, rest = divmod(size, 54)
    last_line = b"A" * (4 * ((rest + 2) // 3))
    last_line = last_line[:len(last_line) - (3 - rest % 3) % 3]
    last_line += b"=" * ((3 - rest % 3) % 3) + b"\r\n"
    assert server.text_count == header_length + lines * 74 + len(last_line)
    assert server.text_tail.endswith(b"A" * 72 + b"\r\n" + last_line)
    assert server.commands == ENVELOPE + ["QUIT"]
    # Held whole, the body alone would take 4 GiB.
    assert 0 < peak < 64 * 1024 * 1024, f"peak resident size {peak} bytes"
    assert_closed_once(server, "4 GiB body")
    matrix.assert_nothing_left()


SHRINKING = Path("/sys/kernel/mm/transparent_hugepage/enabled")


@pytest.mark.skipif(not LINUX or not SHRINKING.exists(),
                    reason="needs Linux sysfs")
def test_file_shorter_than_its_size_is_refused(matrix):
    # A sysfs file states a size of a page and holds a line: to the reader
    # it is a file that shrank between the size and the read. (A disk file
    # cut short by another process while it is read takes the same path,
    # but cannot be timed from here.)
    assert SHRINKING.stat().st_size > len(SHRINKING.read_bytes())
    server = matrix.server()
    result = matrix.run("-t", RECIPIENTS, server=server, body=SHRINKING)
    assert (result.code, result.out) == (
        5, f"error reading {SHRINKING}, aborting\n")
    assert server.connections == 0
    matrix.assert_nothing_left()


def test_body_that_shrinks_while_it_is_sent(matrix):
    # The server cuts the file to half its size once 1 MiB of text has
    # arrived. By then the program has read at most what the sockets hold
    # and a chunk, far less than half of 24 MB: its next reads end early.
    data = b"a line of a body that shrinks\n" * 800_000  # 24 MB
    matrix.write_body(data)

    def shrink():
        os.truncate(matrix.body, len(data) // 2)
        matrix.body_data = data[:len(data) // 2]

    server = matrix.server(text=("call_after", 1 << 20, shrink))
    result = matrix.run("-t", RECIPIENTS, server=server)
    assert (result.code, result.out) == (
        5, matrix.progress()
        + f"error reading {program_path(matrix.body)}, aborting\n")
    # The text was never ended, so the server has no message; QUIT would
    # have been one more line of the text.
    assert_closed_once(server, "shrinks while sent")
    assert server.commands == ENVELOPE
    assert len(server.text) >= 1 << 20
    assert b"\r\n.\r\n" not in server.text
    matrix.assert_nothing_left()


# Each row: how the reads fail, the switches, whether the failure comes
# while the text is sent, what it catches. An encoded body is read once,
# while it is sent; a plain one larger than the first chunk is read through
# once more before connecting, to refuse a zero byte, and fails there.
FAILING_BODY_ROWS = [
    ("error", ["-base64"], True,
     "a read error mid-body delivers the part read"),
    ("short", ["-base64"], True,
     "a file that ends before its stated size delivers the part read"),
    ("error", [], False, "a plain body's read error found after connecting"),
]


@pytest.mark.skipif(fuse_available() is not None,
                    reason=f"a FUSE file system: {fuse_available()}")
@pytest.mark.parametrize("mode,switches,while_sent,catches", FAILING_BODY_ROWS,
                         ids=["-".join([r[0]] + r[1]) for r in FAILING_BODY_ROWS])
def test_body_that_fails_while_it_is_read(matrix, smtp_sink, tmp_path, mode,
                                          switches, while_sent, catches):
    # A disk file of 4 MiB whose reads fail from 1 MiB on: past the chunk
    # read before connecting.
    body = FailingBody(tmp_path / "fuse", 4 << 20, 1 << 20, mode)
    try:
        result = matrix.run("-t", RECIPIENTS, "-server", smtp_sink.address,
                            "-f", SENDER, *switches, body=body.path)
    finally:
        body.stop()
    name = program_path(body.path)
    progress = f"Sending {name} to {RECIPIENTS}\nLogin name is {SENDER}\n"
    assert (result.code, result.out) == (
        5, (progress if while_sent else "")
        + f"error reading {name}, aborting\n"), catches
    # While sent, the server took the envelope, then lost the connection
    # inside the text: it delivers nothing. Before, nothing connected.
    assert smtp_sink.recipients == (RECIPIENTS.split(",") if while_sent
                                    else []), catches
    time.sleep(0.5)
    assert smtp_sink.messages == [], catches
    matrix.assert_nothing_left(catches)


def test_temporary_directory_missing_gives_13(matrix, store):
    server = matrix.server()
    missing = matrix.tmp_path / "no-such-dir"
    if LINUX:
        env = {"TMPDIR": str(missing)}
    else:
        store.use_temp_dir(missing)
        env = None
    result = matrix.run("-t", RECIPIENTS, server=server, body="-",
                        stdin=b"console text\n", env=env)
    assert (result.code, result.out) == (
        13, "error opening temporary file , aborting\n")
    assert server.connections == 0
    assert not missing.exists()
    matrix.assert_nothing_left()


def small_file_size_limit():
    """Runs in the child before exec: files may grow to 1000 bytes, and a
    write past that fails (EFBIG) instead of killing the program."""
    import resource
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))


@linux_only
def test_console_input_that_cannot_be_stored_whole_gives_13(matrix):
    # As a full disk would: the copy of standard input is cut short. Sending
    # what fitted would lose the rest of the message without a word.
    server = matrix.server()
    env = dict(os.environ)
    env.update(matrix.store.environment())
    env["TMPDIR"] = str(matrix.vintrel.temp_dir)
    completed = subprocess.run(
        COMMAND + ["-", "-t", RECIPIENTS, "-server", server.address, "-f",
                   SENDER], input=b"0123456789\n" * 500, capture_output=True,
        env=env, preexec_fn=small_file_size_limit, timeout=60)
    assert completed.stderr == b"", completed.stderr.decode("latin-1")
    assert completed.returncode == 13
    pattern = (re.escape(f"error opening temporary file {matrix.vintrel.temp_dir}/")
               + r"qmx\w{6}, aborting\n")
    assert re.fullmatch(pattern, completed.stdout.decode()), completed.stdout
    assert server.connections == 0
    matrix.assert_nothing_left()


# --- The store -----------------------------------------------------------------

@linux_only
def test_install_replaces_each_value_whole(matrix, store):
    """A crash between or during the two writes leaves each value old or
    new, never torn: each file is written aside and renamed over the old
    one. The old files, held by hard links, must keep their old bytes (an
    in-place rewrite would change them); then runs of -install killed at
    random moments must leave only whole values."""
    old = {name: store.get(name) for name in (SERVER_VALUE, SENDER_VALUE)}
    links = {}
    for name in old:
        links[name] = matrix.tmp_path / f"held-{len(links)}"
        os.link(store.key / name, links[name])
    result = matrix.vintrel.run("-install", "new.example.org", "new@example.org")
    assert result.code == 0, result
    for name, data in old.items():
        assert links[name].read_bytes() == data, f"{name} rewritten in place"
    assert store.get(SERVER_VALUE) == b"new.example.org\0"
    assert store.get(SENDER_VALUE) == b"new@example.org\0"

    env = dict(os.environ)
    env.update(store.environment())
    values = [("a" * 200, "b" * 200), ("c", "d")]
    whole = {SERVER_VALUE: set(), SENDER_VALUE: set()}
    for server_text, sender_text in values + [("new.example.org", "new@example.org")]:
        whole[SERVER_VALUE].add(server_text.encode() + b"\0")
        whole[SENDER_VALUE].add(sender_text.encode() + b"\0")
    for attempt in range(60):
        server_text, sender_text = values[attempt % 2]
        process = subprocess.Popen(COMMAND + ["-install", server_text, sender_text],
                                   stdout=subprocess.DEVNULL, env=env)
        time.sleep((attempt % 6) * 0.0004)
        process.send_signal(signal.SIGKILL)
        process.wait()
        assert store.get(SERVER_VALUE) in whole[SERVER_VALUE]
        assert store.get(SENDER_VALUE) in whole[SENDER_VALUE]
    # A killed run may leave its file written aside; never a third value.
    names = {p.name for p in store.key.iterdir()}
    assert {SERVER_VALUE, SENDER_VALUE} <= names


# --- Values on the command line ---------------------------------------------

def line_break_rows():
    rows = []
    for option in ["-s", "-t", "-c", "-i", "-f", "-hostname", "-auth",
                   "-passfile", "-cafile"]:
        for name, brk in [("CR", "\r"), ("LF", "\n"), ("CR LF", "\r\n")]:
            value = f"x@y.example{brk}Bcc: victim@z.example"
            rows.append((f"{option} {name}", [option, value],
                         f"{option}: value holds a line break, nothing sent\n"))
    return rows


LINE_BREAK_ROWS = line_break_rows()


@pytest.mark.parametrize("catches,args,line", LINE_BREAK_ROWS,
                         ids=[r[0] for r in LINE_BREAK_ROWS])
def test_line_breaks_in_values_are_refused(matrix, catches, args, line):
    server = matrix.server()
    result = matrix.run("-t", RECIPIENTS, *args, server=server)
    assert (result.code, result.out) == (7, line), catches
    assert server.connections == 0, catches
    matrix.assert_nothing_left(catches)


def test_line_break_refusal_of_console_input_leaves_no_temporary_file(matrix):
    server = matrix.server()
    result = matrix.run("-t", RECIPIENTS, "-s", "a\nb", server=server, body="-",
                        stdin=b"text\n")
    assert (result.code, result.out) == (
        7, "-s: value holds a line break, nothing sent\n")
    assert server.connections == 0
    matrix.assert_nothing_left()


def test_line_break_in_the_stored_sender_is_refused(matrix, store):
    store.install("127.0.0.1:1", "me@example.org\r\nRCPT To: <x@y>")
    matrix.remember_store()
    server = matrix.server()
    result = matrix.run("-t", RECIPIENTS, "-server", server.address)
    assert (result.code, result.out) == (
        7, "stored sender: value holds a line break, nothing sent\n")
    assert server.connections == 0
    matrix.assert_nothing_left()


@linux_only
def test_line_break_in_the_body_file_name_is_refused(matrix):
    # Windows file names cannot hold line breaks.
    matrix.write_body(BODY, "bo\ndy.txt")
    server = matrix.server()
    result = matrix.run("-t", RECIPIENTS, server=server)
    assert (result.code, result.out) == (
        7, "body file name: value holds a line break, nothing sent\n")
    assert server.connections == 0
    matrix.assert_nothing_left()


def test_line_breaks_in_bcc_only_separate_names(matrix):
    # -b never enters a header; CR and LF separate its names like commas.
    server = matrix.server()
    result = matrix.run("-t", "a@x.example", "-b", "c@x.example\r\nd@x.example",
                        server=server)
    assert result.code == 0, result
    assert server.commands[2:5] == ["RCPT To: <a@x.example>",
                                    "RCPT To: <c@x.example>",
                                    "RCPT To: <d@x.example>"]
    matrix.assert_nothing_left()


def names_of_length(length, name_length=100):
    """A recipient list of exactly `length` characters, names of at most
    `name_length` joined by commas."""
    names = []
    left = length
    while left > 0:
        size = min(name_length, left)
        names.append("r" * size)
        left -= size + 1
    text = ",".join(names)
    return text[:length]


def padded_server(port, length):
    """127.0.0.1:PORT of exactly `length` characters, the port padded with
    leading zeros."""
    head = "127.0.0.1:"
    return head + str(port).rjust(length - len(head), "0")


# Each row: what it catches, the arguments, and either the exact command or
# header line that must arrive, or the refusal line (exit 7).
def limit_rows():
    too_long = "{}: value too long (at most {} characters), nothing sent\n"
    f241, f242 = "f" * 241, "f" * 242
    h248, h249, h1023 = "h" * 248, "h" * 249, "h" * 1023
    r242, r243 = "r" * 242, "r" * 243
    s500, s501 = "s" * 500, "s" * 501
    u256 = "u" * 256
    return [
        ("-auth at 256 kept", ["-auth", u256],
         ("refused", too_long.format("-auth", 255))),
        ("-passfile at 256 kept", ["-passfile", u256],
         ("refused", too_long.format("-passfile", 255))),
        ("-cafile at 256 kept", ["-cafile", u256],
         ("refused", too_long.format("-cafile", 255))),
        ("-f at 241 cut or refused", ["-f", f241], ("command", f"MAIL From:<{f241}>")),
        ("-f at 242 sent past the line", ["-f", f242], ("refused", too_long.format("-f", 241))),
        ("-hostname at 248 cut or refused", ["-hostname", h248], ("command", f"HELO {h248}")),
        ("-hostname at 249 sent past the line", ["-hostname", h249],
         ("refused", too_long.format("-hostname", 248))),
        ("-hostname at its field's 1023 sent past the line", ["-hostname", h1023],
         ("refused", too_long.format("-hostname", 248))),
        ("recipient at 242 cut or refused", ["-t", r242], ("command", f"RCPT To: <{r242}>")),
        ("recipient at 243 sent past the line", ["-t", r243],
         ("refused", too_long.format("-t/-c/-b recipient", 242))),
        ("-b recipient at 243 sent past the line", ["-b", r243],
         ("refused", too_long.format("-t/-c/-b recipient", 242))),
        ("subject line at 511 cut or refused", ["-s", s500], ("header", f"Subject: {s500}")),
        ("subject line at 512 written past its buffer", ["-s", s501],
         ("refused", too_long.format("Subject header line", 511))),
        ("To line at 511 cut or refused", ["-t", names_of_length(505)],
         ("header", f"To: {names_of_length(505)}")),
        ("To line of 512 refused instead of folded", ["-t", names_of_length(506)],
         ("header", "To: " + names_of_length(506).replace(",", ",\r\n "))),
        ("an address making a line of 512 cut or sent", ["-t", "a@x.example",
                                                         "-c", "c" * 507],
         ("refused", too_long.format("Cc header line", 511))),
        ("a folded list past the header block written past its buffer",
         ["-t", names_of_length(9000)],
         ("refused", too_long.format("header block", 8191))),
    ]


LIMIT_ROWS = limit_rows()


@pytest.mark.parametrize("catches,args,expected", LIMIT_ROWS,
                         ids=[r[0] for r in LIMIT_ROWS])
def test_values_at_and_past_their_limits(matrix, catches, args, expected):
    server = matrix.server()
    result = matrix.run("-t", "a@x.example", *args, server=server)
    kind, text = expected
    if kind == "refused":
        assert (result.code, result.out) == (7, text), catches
        assert server.connections == 0, catches
    else:
        assert result.code == 0, (catches, result)
        assert_closed_once(server, catches)
        if kind == "command":
            assert text in server.commands, catches
        else:
            assert b"\r\n" + text.encode() + b"\r\n" in bytes(server.text), catches
    matrix.assert_nothing_left(catches)


def test_server_value_at_its_limit_connects(matrix):
    # -server of 256 characters is refused in test_command_line.
    server = matrix.server()
    address = padded_server(server.port, 255)
    result = matrix.run("-t", "a@x.example", "-server", address, "-f", SENDER)
    assert result.code == 0, result
    assert_closed_once(server, "-server at 255")


@pytest.mark.skipif(not LINUX, reason="Wine converts the command line through "
                    "UTF-16, so bytes that are no UTF-8 do not arrive as given")
def test_eight_bit_bytes_in_every_value_arrive_unchanged(matrix):
    def arg(data):
        return os.fsdecode(data)  # passed to the program as these bytes

    server = matrix.server()
    values = {
        "-s": b"Caf\xe9 \xff\x80 subject",
        "-t": b"t\xe9@x.example",
        "-c": b"c\xe9@x.example",
        "-b": b"b\xe9@x.example",
        "-i": b"fr\xf6m@x.example",
        "-f": b"s\xe8nder@x.example",
        "-hostname": b"h\xf4st.example",
    }
    args = []
    for option, data in values.items():
        args += [option, arg(data)]
    result = matrix.run(*args, server=server)
    assert result.code == 0, result

    def latin(data):
        return data.decode("latin-1")

    assert server.commands[:6] == [
        "HELO " + latin(values["-hostname"]),
        "MAIL From:<" + latin(values["-f"]) + ">",
        "RCPT To: <" + latin(values["-t"]) + ">",
        "RCPT To: <" + latin(values["-c"]) + ">",
        "RCPT To: <" + latin(values["-b"]) + ">",
        "DATA"]
    text = bytes(server.text)
    for line in [b"From: " + values["-i"], b"Sender: " + values["-f"],
                 b"Subject: " + values["-s"], b"To: " + values["-t"],
                 b"Cc: " + values["-c"]]:
        assert b"\r\n" + line + b"\r\n" in text, line
    assert values["-b"] not in text

    # The body file's name, in the default subject.
    matrix.write_body(BODY, os.fsdecode(b"n\xe4me.txt"))
    server = matrix.server()
    result = matrix.run("-t", "a@x.example", server=server)
    assert result.code == 0, result
    assert (b"\r\nSubject: Contents of file: " + os.fsencode(str(matrix.body))
            + b"\r\n") in bytes(server.text)
    matrix.assert_nothing_left()


# -t missing its value is a row of test_command_line.
@pytest.mark.parametrize("option", ["-s", "-c", "-b", "-server", "-hostname",
                                    "-f", "-i"])
def test_option_without_its_value(matrix, option):
    server = matrix.server()
    result = matrix.run("-t", "a@x.example", "-server", server.address, option)
    assert result.code == 1, option
    assert result.out.startswith(HELP_FIRST_LINE), option
    assert server.connections == 0, option
    matrix.assert_nothing_left(option)


def test_huge_argument_count(matrix):
    # Windows limits a command line to 32767 characters.
    count = 100_000 if LINUX else 3_000
    server = matrix.server()
    result = matrix.run("-t", "a@x.example", *(["-mime"] * count), server=server)
    assert result.code == 0, result
    assert b"\r\nContent-Transfer-Encoding: quoted-printable\r\n" in bytes(server.text)
    assert_closed_once(server, "huge argument count")
    matrix.assert_nothing_left()
