"""-spool keeps a message that a later try may send, -flush sends it: the
runs fail against refusing and scripted servers, and what -flush delivers
to a real SMTP server is read back with Python's email."""

import email
import email.policy
import os
import stat
import subprocess
import time

import pytest

from conftest import COMMAND, PLATFORM, program_path
from e2e_support import SHORT_WAIT, SmtpSink, free_port
from scripted_server import CLOSE, SILENT, ScriptedServer

SENDER = "me@example.org"
RECIPIENT = "you@example.net"
QUEUED = 14
FLUSH_LEFT = 15
SPOOL_UNUSABLE = 16
KEPT_LINE = "Message kept in {} for a later vintrel -flush\n"


class SinkOnPort(SmtpSink):
    """A real SMTP server on a port chosen before it starts: the port a
    message was kept for while nothing listened there."""

    def __init__(self, port):
        super().__init__()
        self.fixed_port = port

    def start(self):
        from aiosmtpd.controller import Controller

        sink = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                sink.messages.append(envelope)
                return "250 OK"

        self.port = self.fixed_port
        self._controller = Controller(Handler(), hostname="127.0.0.1",
                                      port=self.port, decode_data=False)
        self._controller.start()


@pytest.fixture(autouse=True)
def stored_defaults(store):
    """Runs name their server; the store holds one that refuses."""
    store.install("127.0.0.1:1", SENDER)


@pytest.fixture
def spool(tmp_path):
    return tmp_path / "spool"


BODY = b"Dear admin,\n.a line with a dot\nthe form said hi\n"


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(BODY)
    return path


def waiting(spool):
    return sorted(p.name for p in spool.iterdir() if p.is_file()) \
        if spool.exists() else []


def assert_kept_once(spool):
    names = waiting(spool)
    assert len(names) == 1 and names[0].endswith(".msg"), names
    if PLATFORM == "linux":
        mode = stat.S_IMODE((spool / names[0]).stat().st_mode)
        assert mode == 0o600, oct(mode)
    return names[0]


def send(vintrel, server, body, spool, *args, stdin=b""):
    return vintrel.run(program_path(body), "-t", RECIPIENT, "-f", SENDER,
                       "-server", server, "-spool", program_path(spool),
                       *args, stdin=stdin, env=SHORT_WAIT)


def flush(vintrel, spool, *args):
    return vintrel.run("-flush", program_path(spool), *args, env=SHORT_WAIT)


def test_refused_connection_is_kept(vintrel, body, spool):
    result = send(vintrel, f"127.0.0.1:{free_port()}", body, spool)
    assert result.code == QUEUED, result
    assert result.out.endswith(
        "Error: Mail server refused connection.\n"
        + KEPT_LINE.format(program_path(spool))), result
    assert_kept_once(spool)  # one file, no temporary one beside it


# Each row: the server's script, what the run's failure would be without
# -spool, what the test would catch.
PASSING = [
    ({"greeting": b"421 maintenance, try later\r\n"}, "a 421 greeting"),
    ({"MAIL": b"451 local error\r\n"}, "a 4xx to MAIL"),
    ({"RCPT1": b"452 too many recipients now\r\n"}, "a 4xx to RCPT"),
    ({"DATA": b"421 closing\r\n"}, "a 4xx to DATA"),
    ({"text": b"451 try again\r\n"}, "a 4xx to the end of data"),
    ({"text": CLOSE}, "the connection lost before the end-of-data reply"),
    ({"text": ("close_after", 20)}, "the connection lost amid the text"),
    ({"text": SILENT}, "no reply to the end of data within the wait"),
]


@pytest.mark.parametrize("steps,catches", PASSING,
                         ids=[c for _, c in PASSING])
def test_passing_failure_is_kept_whole(vintrel, body, spool, steps, catches):
    server = ScriptedServer(**steps).start()
    try:
        result = send(vintrel, server.address, body, spool)
    finally:
        server.stop()
    assert result.code == QUEUED, (catches, result)
    name = assert_kept_once(spool)
    # The whole text, also when part of it had gone out.
    assert (spool / name).read_bytes().endswith(BODY), catches


REFUSED = [
    ({"greeting": b"554 no service\r\n"}, "a 5xx greeting"),
    ({"RCPT1": b"550 no such user\r\n"}, "a 5xx to RCPT"),
    ({"text": b"554 spam\r\n"}, "a 5xx to the end of data"),
]


@pytest.mark.parametrize("steps,catches", REFUSED,
                         ids=[c for _, c in REFUSED])
def test_refusal_for_good_is_not_kept(vintrel, body, spool, steps, catches):
    server = ScriptedServer(**steps).start()
    try:
        result = send(vintrel, server.address, body, spool)
    finally:
        server.stop()
    assert result.code == 255, (catches, result)
    assert "kept" not in result.out, catches
    assert waiting(spool) == [], catches


def test_sent_message_leaves_nothing(vintrel, smtp_sink, body, spool):
    result = send(vintrel, smtp_sink.address, body, spool)
    assert result.code == 0, result
    assert len(smtp_sink.wait_for(1)) == 1
    assert waiting(spool) == []


def test_unresolvable_host_is_not_kept(vintrel, body, spool):
    result = send(vintrel, "nohost.invalid:25", body, spool)
    assert result.code == 255, result
    assert waiting(spool) == []


def comparable(envelope):
    """What a reader sees of a message, its Date and Message-ID aside (and
    the multipart boundary, random in each run)."""
    message = email.message_from_bytes(envelope.content,
                                       policy=email.policy.default)
    headers = [(k, str(v)) for k, v in message.items()
               if k.lower() not in ("date", "message-id", "content-type")]
    headers.append(message.get_content_type())
    parts = [(part.get_content_type(), part.get_payload(decode=True))
             for part in message.walk() if not part.is_multipart()]
    return envelope.mail_from, envelope.rcpt_tos, headers, parts


# Each row: the switches of the run, its standard input, what it catches.
MESSAGES = [
    ([], b"", "a plain body changed on its way through the spool"),
    (["-mime", "-msgid"], b"", "a quoted-printable body or Message-ID"),
    (["-attach", "ATTACH"], b"", "a multipart message with a file"),
    (["-base64"], b"", "a base64 body"),
    (["STDIN"], b"console line 1\n.\nconsole line 3\n", "console input"),
]


def run_switches(switches, tmp_path, body):
    attach = tmp_path / "form.bin"
    attach.write_bytes(bytes(range(256)) * 4)
    args = [program_path(attach) if a == "ATTACH" else a for a in switches
            if a != "STDIN"]
    return ("-" if "STDIN" in switches else body), args


def test_flush_delivers_each_as_a_direct_send(vintrel, body, spool,
                                               tmp_path, smtp_sink):
    port = free_port()
    direct = []
    for switches, stdin, catches in MESSAGES:
        source, args = run_switches(switches, tmp_path, body)
        subject = ["-s", catches]
        result = vintrel.run(
            program_path(source) if source != "-" else "-", "-t", RECIPIENT,
            "-c", "cc@example.net", "-f", SENDER, "-server",
            f"127.0.0.1:{port}", "-spool", program_path(spool), *subject,
            *args, stdin=stdin)
        assert result.code == QUEUED, (catches, result)
        result = vintrel.run(
            program_path(source) if source != "-" else "-", "-t", RECIPIENT,
            "-c", "cc@example.net", "-f", SENDER, "-server",
            smtp_sink.address, *subject, *args, stdin=stdin)
        assert result.code == 0, (catches, result)
        direct.append(smtp_sink.wait_for(len(direct) + 1)[-1])
    names = waiting(spool)
    assert len(names) == len(MESSAGES)
    sink = SinkOnPort(port)
    sink.start()
    try:
        result = flush(vintrel, spool)
        delivered = sink.wait_for(len(MESSAGES))
    finally:
        sink.stop()
    assert result.code == 0, result
    assert result.out == "".join(f"{n}: sent\n" for n in names)
    assert waiting(spool) == []
    assert len(delivered) == len(MESSAGES)
    # Oldest first: the order the runs kept them in.
    for (_, _, catches), sent, kept in zip(MESSAGES, direct, delivered):
        assert comparable(kept) == comparable(sent), catches
    assert flush(vintrel, spool).code == 0
    assert len(sink.messages) == len(MESSAGES)


def keep_messages(vintrel, body, spool, port, count):
    for i in range(count):
        result = vintrel.run(program_path(body), "-t", RECIPIENT, "-f",
                             SENDER, "-s", f"message {i}", "-server",
                             f"127.0.0.1:{port}", "-spool",
                             program_path(spool), "-q")
        assert (result.code, result.out) == (QUEUED, ""), result
    return waiting(spool)


def test_refusal_at_flush_moves_to_failed(vintrel, body, spool):
    port = free_port()
    names = keep_messages(vintrel, body, spool, port, 2)
    server = ScriptedServer(port, RCPT1=b"550 5.1.1 no such user\r\n")
    server.start()
    try:
        result = flush(vintrel, spool)
        again = flush(vintrel, spool)
    finally:
        server.stop()
    assert result.code == 0, result
    failed = spool / "failed"
    for name in names:
        assert f"{name}: refused, moved to {program_path(spool)}" in result.out
        assert (failed / name).exists()
        reply = (failed / name.replace(".msg", ".reply")).read_bytes()
        assert reply.strip() == b"550 5.1.1 no such user", reply
    assert waiting(spool) == []
    # Not retried: the second flush found nothing to send.
    assert (again.code, again.out) == (0, "")
    assert server.connections == 2


def test_passing_failure_at_flush_leaves_it(vintrel, body, spool):
    port = free_port()
    names = keep_messages(vintrel, body, spool, port, 1)
    result = flush(vintrel, spool)
    assert result.code == FLUSH_LEFT, result
    assert result.out == ("Error: Mail server refused connection.\n"
                          f"{names[0]}: not sent, left for a later flush\n")
    assert waiting(spool) == names
    assert flush(vintrel, spool, "-q").out == ""


EIGHT_BIT = "Grüße aus Köln, ½ € für alle\n".encode("utf-8")


def kept_text(spool, name):
    """The text of a kept message: what follows its record's empty line."""
    return (spool / name).read_bytes().split(b"\n\n", 1)[1]


def test_8bit_text_kept_in_the_form_it_went(vintrel, spool, tmp_path):
    """8-bit text is kept as it was settled for the server: quoted-printable
    once a server without 8BITMIME had been met, 8-bit when none was. The
    flush sends the 8-bit form only where 8BITMIME is offered, and both
    arrive as the very text of the file."""
    body = tmp_path / "8bit.txt"
    body.write_bytes(EIGHT_BIT)
    port = free_port()
    server = ScriptedServer(port, MAIL=b"451 try later\r\n").start()
    try:
        settled = send(vintrel, server.address, body, spool, "-charset",
                       "utf-8")
    finally:
        server.stop()
    assert settled.code == QUEUED, settled
    [quoted] = waiting(spool)
    assert b"8bitmime 0\n" in (spool / quoted).read_bytes()
    assert max(kept_text(spool, quoted)) < 128
    unsettled = send(vintrel, f"127.0.0.1:{port}", body, spool, "-charset",
                     "utf-8")
    assert unsettled.code == QUEUED, unsettled
    [eight_bit] = [n for n in waiting(spool) if n != quoted]
    assert b"8bitmime 1\n" in (spool / eight_bit).read_bytes()
    assert max(kept_text(spool, eight_bit)) > 127

    # A server without 8BITMIME gets no 8-bit text: that one waits in
    # failed/, the quoted-printable one is delivered.
    server = ScriptedServer(port).start()
    try:
        result = flush(vintrel, spool)
    finally:
        server.stop()
    assert result.code == 0, result
    assert f"{eight_bit}: refused, moved to" in result.out, result
    words = (spool / "failed" / eight_bit.replace(".msg", ".reply")).read_text()
    assert "offers no 8BITMIME" in words, words
    assert f"{quoted}: sent" in result.out, result
    assert max(server.text) < 128
    assert [c.split()[0] for c in server.commands].count("MAIL") == 1

    os.replace(spool / "failed" / eight_bit, spool / eight_bit)
    sink = SinkOnPort(port)
    sink.start()
    try:
        result = flush(vintrel, spool)
        [delivered] = sink.wait_for(1)
    finally:
        sink.stop()
    assert result.code == 0, result
    assert "BODY=8BITMIME" in delivered.mail_options
    message = email.message_from_bytes(delivered.content,
                                       policy=email.policy.default)
    assert message["Content-Transfer-Encoding"] == "8bit"
    assert message.get_payload(decode=True) == EIGHT_BIT.replace(b"\n",
                                                                 b"\r\n")


def test_two_flushes_at_once_send_each_once(vintrel, body, spool, tmp_path):
    port = free_port()
    count = 40
    keep_messages(vintrel, body, spool, port, count)
    sink = SinkOnPort(port)
    sink.start()
    env = dict(os.environ)
    env.update(vintrel.store.environment())
    try:
        flushes = [subprocess.Popen(
            COMMAND + ["-flush", program_path(spool)], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(2)]
        outputs = [f.communicate(timeout=300) for f in flushes]
        delivered = sink.wait_for(count)
    finally:
        sink.stop()
    assert [f.returncode for f in flushes] == [0, 0], outputs
    # Each message once in the lines too (the Windows build ends them CR LF).
    sent = [out.decode("latin-1").count(": sent\r\n" if PLATFORM == "windows"
                                        else ": sent\n")
            for out, _ in outputs]
    assert sum(sent) == count, outputs
    subjects = sorted(m.content.split(b"Subject: ")[1].split(b"\r\n")[0]
                      for m in delivered)
    assert subjects == sorted(f"message {i}".encode() for i in range(count))
    assert waiting(spool) == []


def test_killed_flush_loses_nothing(vintrel, body, spool):
    port = free_port()
    names = keep_messages(vintrel, body, spool, port, 3)
    # The server takes the text but never answers it: the flush is killed
    # while it waits for the verdict on the first message.
    server = ScriptedServer(port, text=SILENT)
    server.start()
    env = dict(os.environ)
    env.update(vintrel.store.environment())
    process = subprocess.Popen(COMMAND + ["-flush", program_path(spool)],
                               env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        for _ in range(400):
            if server.text:
                break
            time.sleep(0.05)
        assert server.text, "the flush never sent the text"
        process.kill()
        process.communicate(timeout=30)
    finally:
        server.stop()
    assert waiting(spool) == names
    sink = SinkOnPort(port)
    sink.start()
    try:
        result = flush(vintrel, spool)
        delivered = sink.wait_for(3)
    finally:
        sink.stop()
    assert result.code == 0, result
    assert len(delivered) == 3
    assert waiting(spool) == []


def test_flush_usage(vintrel, body, spool):
    for args in ([], [program_path(spool), "extra"]):
        result = vintrel.run("-flush", *args)
        assert result.code == 1, result
        assert result.out == "syntax: Vintrel -flush <spool folder> [-q]\n"
    # -flush anywhere but first is no option of a run.
    assert vintrel.run(program_path(body), "-flush", "x").code == 1
    result = vintrel.run("-FLUSH", program_path(spool))
    assert (result.code, result.out) == (0, "")


@pytest.mark.skipif(PLATFORM != "linux" or os.geteuid() != 0,
                    reason="the folder checks of a run as root")
def test_root_refuses_a_folder_others_control(vintrel, body, tmp_path):
    open_folder = tmp_path / "open"
    open_folder.mkdir()
    open_folder.chmod(0o777)
    target = tmp_path / "target"
    target.mkdir(mode=0o700)
    link = tmp_path / "link"
    link.symlink_to(target)
    for folder in (open_folder, link):
        result = send(vintrel, f"127.0.0.1:{free_port()}", body, folder)
        assert (result.code, result.out) == (
            SPOOL_UNUSABLE, f"the spool folder {folder} could be changed by "
            "other users, nothing sent\n"), result
        assert flush(vintrel, folder).code == SPOOL_UNUSABLE
    assert list(target.iterdir()) == []


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    from test_secure_submission import Certificates
    return Certificates(tmp_path_factory.mktemp("certificates"))


def test_flush_logs_in_as_the_kept_run_did(vintrel, body, spool, tmp_path,
                                           certificates, monkeypatch):
    import test_secure_submission as secure
    port = free_port()
    work = tmp_path / "work"
    work.mkdir()
    secure.pass_file(work, secure.PASSWORD)
    (work / "ca.pem").write_bytes(certificates.ca_file.read_bytes())
    server = f"localhost:{port}"
    # Pass and CA files by names relative to the run's working folder, which
    # the flush does not share; the second and third messages take the
    # password from the environment.
    runs = [(["-passfile", "pass"], None),
            ([], {"VINTREL_PASSWORD": secure.PASSWORD}),
            ([], {"VINTREL_PASSWORD": secure.PASSWORD})]
    for args, env in runs:
        result = vintrel.run(
            program_path(body), "-t", RECIPIENT, "-f", SENDER, "-server",
            server, "-starttls", "-auth", secure.USER, "-cafile", "ca.pem",
            *args, "-spool", program_path(spool), env=env, cwd=work)
        assert result.code == QUEUED, result
    for name in waiting(spool):
        assert secure.PASSWORD.encode() not in (spool / name).read_bytes()
    monkeypatch.setattr(secure, "free_port", lambda: port)
    sink = secure.SecureSink(certificates.server_context(), False)
    try:
        result = vintrel.run("-flush", program_path(spool),
                             env={"VINTREL_PASSWORD": secure.PASSWORD})
        for _ in range(200):
            if len(sink.messages) == 3:
                break
            time.sleep(0.05)
    finally:
        sink.stop()
    assert result.code == 0, result
    assert sink.logins == ["PLAIN"] * 3
    assert [version in ("TLSv1.2", "TLSv1.3")
            for _, version in sink.messages] == [True] * 3


def test_install_stores_the_spool_folder_by_its_full_name(vintrel, store,
                                                          body, tmp_path):
    """-install stores -spool, and a name given relative to the folder it
    ran in is stored in full: a later run from another working folder keeps
    its message in the folder the admin named."""
    port = free_port()
    result = vintrel.run("-install", f"127.0.0.1:{port}", SENDER, "-spool",
                         "spool", cwd=tmp_path)
    assert result.code == 0, result
    if PLATFORM == "linux":
        assert store.get("Spool folder") == \
            str(tmp_path / "spool").encode() + b"\0"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    result = vintrel.run(program_path(body), "-t", RECIPIENT, "-q",
                         cwd=elsewhere, env=SHORT_WAIT)
    assert result.code == QUEUED, result
    assert len(waiting(tmp_path / "spool")) == 1
    assert not (elsewhere / "spool").exists()
