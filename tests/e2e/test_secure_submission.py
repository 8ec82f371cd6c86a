"""Secure submission: STARTTLS, TLS from the first byte, and AUTH, against
Debian's aiosmtpd with certificates made here (python3-trustme, the
cryptography package it brings, and the openssl command for a hashed
directory), and against the scripted server for faults. Each row checks the
exit code, the one line that says why, and what the server saw: a TLS
session and the exact message bytes, or no MAIL at all.

The same rows run against the Windows build under Wine, whose TLS stack
speaks TLS 1.2 and accepts every certificate in the handshake: there the
refused certificates prove the program's own check. Files are named to it
as a Windows user would (Z:\\...), so the paths it opens have backslashes.
"""

import base64
import datetime
import os
import signal
import socket
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import COMMAND, PLATFORM, program_path
from e2e_support import SHORT_WAIT, SHORT_WAIT_SECONDS, free_port
from record_flood_server import RecordFloodServer
from scripted_server import ScriptedServer, _Ended

SENDER = "me@example.org"
RECIPIENT = "you@example.org"
USER = "mailer@example.org"
PASSWORD = "correct horse battery staple"
TOKEN = "ya29.a0-token-for-the-test"
BODY = b"Sent over TLS.\n.a dot line\n"
# What the server keeps: line ends CR LF, the doubled dot taken off again.
ARRIVED_BODY = b"Sent over TLS.\r\n.a dot line\r\n"
LINUX = PLATFORM == "linux"

linux_only = pytest.mark.skipif(not LINUX, reason="reads Linux facilities")
windows_only = pytest.mark.skipif(LINUX, reason="the Windows build's store")


# --- Certificates ----------------------------------------------------------

class Certificates:
    """A root CA trusted through -cafile, and server certificates: good (for
    localhost and 127.0.0.1), for another name, self-signed, expired, not
    yet valid, a leaf whose intermediate CA the server does not send, one
    whose issuer is no CA, and two that name localhost only in the subject's
    CN (one with no alternative names, one with only an address)."""

    def __init__(self, folder):
        import trustme
        self.folder = folder
        ca = trustme.CA()
        self.ca_file = folder / "ca.pem"
        ca.cert_pem.write_to_path(str(self.ca_file))
        intermediate = ca.create_child_ca()
        past = datetime.datetime.utcnow() - datetime.timedelta(days=1)

        def leaf(cert):
            return cert.cert_chain_pems[0].bytes(), cert.private_key_pem.bytes()
        # Each kind: the certificates the server sends, and its key.
        self.servers = {
            "good": leaf(ca.issue_cert("localhost", "127.0.0.1")),
            "wrong name": leaf(ca.issue_cert("other.example")),
            "expired": leaf(ca.issue_cert("localhost", "127.0.0.1",
                                          not_after=past)),
            "incomplete chain": leaf(intermediate.issue_cert("localhost",
                                                             "127.0.0.1")),
            "common name only": leaf(ca.issue_cert(common_name="localhost")),
            "address only": leaf(ca.issue_cert("127.0.0.1",
                                               common_name="localhost")),
        }
        self.servers.update(self._made_here(ca))
        self.self_signed = self._self_signed()

    @staticmethod
    def _made_here(ca):
        """What trustme cannot make: a certificate valid from tomorrow, and
        one issued by a certificate that is no CA (sent with it)."""
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.x509.oid import NameOID
        now = datetime.datetime.utcnow()

        def issue(issuer_pem, issuer_key_pem, not_before, name="localhost"):
            issuer = x509.load_pem_x509_certificate(issuer_pem)
            issuer_key = serialization.load_pem_private_key(issuer_key_pem,
                                                            None)
            key = rsa.generate_private_key(public_exponent=65537,
                                           key_size=2048)
            cert = (
                x509.CertificateBuilder()
                .subject_name(x509.Name(
                    [x509.NameAttribute(NameOID.COMMON_NAME, name)]))
                .issuer_name(issuer.subject)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(not_before)
                .not_valid_after(now + datetime.timedelta(days=2))
                .add_extension(x509.BasicConstraints(ca=False,
                                                     path_length=None),
                               critical=True)
                .add_extension(x509.SubjectAlternativeName(
                    [x509.DNSName("localhost")]), critical=False)
                .sign(issuer_key, hashes.SHA256()))
            return (cert.public_bytes(serialization.Encoding.PEM),
                    key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        root = (ca.cert_pem.bytes(), ca.private_key_pem.bytes())
        hour = datetime.timedelta(hours=1)
        no_ca = issue(*root, now - hour, name="no CA")
        under_no_ca = issue(*no_ca, now - hour)
        return {
            "not yet valid": issue(*root, now + datetime.timedelta(days=1)),
            "issuer not a CA": (under_no_ca[0] + no_ca[0], under_no_ca[1]),
        }

    def _self_signed(self):
        key, cert = self.folder / "self.key", self.folder / "self.pem"
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", str(key), "-out", str(cert), "-days", "2",
             "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
            check=True, capture_output=True)
        return cert, key

    def files(self, kind="good"):
        """The certificate and key files a server of `kind` offers."""
        if kind == "self-signed":
            return self.self_signed
        # A trustme leaf alone, never its chain: an incomplete chain stays so.
        chain, private_key = self.servers[kind]
        cert = self.folder / f"{kind}.pem"
        key = self.folder / f"{kind}.key"
        cert.write_bytes(chain)
        key.write_bytes(private_key)
        return cert, key

    def server_context(self, kind="good"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        cert, key = self.files(kind)
        context.load_cert_chain(str(cert), str(key))
        return context

    def hashed_directory(self):
        """The CA in a directory as the system keeps its store: one file per
        certificate under its subject hash."""
        folder = self.folder / "store"
        folder.mkdir(exist_ok=True)
        (folder / "ca.pem").write_bytes(self.ca_file.read_bytes())
        subprocess.run(["openssl", "rehash", str(folder)], check=True,
                       capture_output=True)
        return folder


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return Certificates(tmp_path_factory.mktemp("certificates"))


# --- A real server with TLS and AUTH -----------------------------------------

class SecureSink:
    """aiosmtpd with STARTTLS (required) or TLS on the listener, and AUTH
    PLAIN, LOGIN and XOAUTH2 checked against USER with PASSWORD or TOKEN.
    Keeps each message with the TLS version it came over, and the HELO,
    MAIL and QUIT commands in the order they came."""

    def __init__(self, context, implicit, starttls=True, exclude=()):
        self.messages = []
        self.logins = []
        self.commands = []
        self.on_auth = None  # called with the mechanism while AUTH runs
        # The fault at MAIL: "close" at once, or "silent" for 32 s, then close.
        self.at_mail = None
        self.port = free_port()
        self._start(context, implicit, starttls, list(exclude))

    def _start(self, context, implicit, starttls, exclude):
        import asyncio
        from aiosmtpd.controller import Controller
        from aiosmtpd.smtp import AuthResult

        sink = self

        def authenticator(server, session, envelope, mechanism, data):
            if sink.on_auth is not None:
                sink.on_auth(mechanism)
            ok = (data.login.decode(), data.password.decode()) == (USER,
                                                                  PASSWORD)
            if ok:
                sink.logins.append(mechanism)
            # handled=False: aiosmtpd answers a refusal itself (535).
            return AuthResult(success=ok, handled=False)

        class Handler:
            async def handle_HELO(self, server, session, envelope, name):
                sink.commands.append("HELO")
                return "250 OK"

            async def handle_MAIL(self, server, session, envelope, address,
                                  options):
                sink.commands.append("MAIL")
                if sink.at_mail == "close":
                    server.transport.abort()
                elif sink.at_mail == "silent":
                    # Past the client's wait; closing then ends the QUIT read
                    # at once.
                    await asyncio.sleep(32)
                    server.transport.abort()
                envelope.mail_from = address
                return "250 OK"

            async def handle_QUIT(self, server, session, envelope):
                sink.commands.append("QUIT")
                return "221 Bye"

            async def handle_DATA(self, server, session, envelope):
                ssl_object = server.transport.get_extra_info("ssl_object")
                version = ssl_object.version() if ssl_object else None
                sink.messages.append((envelope, version))
                return "250 OK"

            async def auth_XOAUTH2(self, server, args):
                if sink.on_auth is not None:
                    sink.on_auth("XOAUTH2")
                blob = base64.b64decode(args[1]) if len(args) > 1 else b""
                expected = (f"user={USER}\x01auth=Bearer {TOKEN}\x01\x01"
                            ).encode()
                if blob == expected:
                    sink.logins.append("XOAUTH2")
                    return AuthResult(success=True)
                error = base64.b64encode(b'{"status":"401"}').decode()
                await server.push(f"334 {error}")
                await server._reader.readline()
                return AuthResult(success=False, handled=False,
                                  message="535 5.7.8 token refused")

        kwargs = dict(authenticator=authenticator, decode_data=False,
                      auth_exclude_mechanism=exclude)
        if implicit:
            # TLS runs under the protocol here: AUTH is safe without STARTTLS.
            kwargs.update(ssl_context=context, auth_require_tls=False)
        elif starttls:
            kwargs.update(tls_context=context, require_starttls=True)
        else:
            kwargs.update(auth_require_tls=False)

        self._controller = Controller(Handler(), hostname="127.0.0.1",
                                      port=self.port, **kwargs)
        self._controller.start()

    def stop(self):
        self._controller.stop()

    def address(self, host="127.0.0.1"):
        return f"{host}:{self.port}"

    def mail_sent(self):
        return "MAIL" in self.commands


@pytest.fixture
def sinks():
    started = []

    def start(context, implicit=False, starttls=True, exclude=()):
        sink = SecureSink(context, implicit, starttls, exclude)
        started.append(sink)
        return sink
    yield start
    for sink in started:
        sink.stop()


@pytest.fixture
def body(tmp_path, store):
    store.install("127.0.0.1:1", SENDER)
    path = tmp_path / "body.txt"
    path.write_bytes(BODY)
    return program_path(path)


def pass_file(tmp_path, secret, mode=0o600, name="pass"):
    path = tmp_path / name
    path.write_text(secret + "\n")
    path.chmod(mode)
    return program_path(path)


def run(vintrel, body, server, *args, env=None):
    return vintrel.run(body, "-t", RECIPIENT, "-f", SENDER, "-server", server,
                       *args, env=env)


def progress(body):
    return (f"Sending {body} to {RECIPIENT}\n"
            f"Login name is {SENDER}\n")


def assert_delivered(sink, result, catches):
    assert result.code == 0, (catches, result)
    deadline = time.time() + 10
    while not sink.messages and time.time() < deadline:
        time.sleep(0.05)
    assert len(sink.messages) == 1, catches
    envelope, version = sink.messages[0]
    assert version in ("TLSv1.2", "TLSv1.3"), (catches, version)
    assert envelope.mail_from == SENDER, catches
    assert envelope.rcpt_tos == [RECIPIENT], catches
    content = envelope.content
    assert content[content.index(b"\r\n\r\n") + 4:] == ARRIVED_BODY, catches


# --- Delivered ---------------------------------------------------------------

# Each row: what it catches, implicit TLS or STARTTLS, the arguments after
# the server, the environment, the mechanism the server must have seen.
def delivery_rows(ca_file, tmp_path):
    secret = pass_file(tmp_path, PASSWORD)
    token = pass_file(tmp_path, TOKEN, name="token")
    env = {"VINTREL_PASSWORD": PASSWORD}
    return [
        ("STARTTLS dialogue broken", False, ["-starttls"], None, None),
        ("TLS from the first byte broken", True, ["-tls"], None, None),
        ("AUTH PLAIN over STARTTLS", False,
         ["-starttls", "-auth", USER, "-passfile", secret], None, "PLAIN"),
        ("AUTH PLAIN over TLS, secret from the environment", True,
         ["-tls", "-auth", USER], env, "PLAIN"),
        ("XOAUTH2 token not sent as a bearer token", False,
         ["-starttls", "-auth", USER, "-xoauth2", "-passfile", token], None,
         "XOAUTH2"),
    ]


def test_delivered_over_each_tls_mode_and_mechanism(vintrel, body, sinks,
                                                    certificates, tmp_path):
    ca = program_path(certificates.ca_file)
    for catches, implicit, args, env, mechanism in delivery_rows(ca, tmp_path):
        sink = sinks(certificates.server_context(), implicit)
        result = run(vintrel, body, sink.address("localhost"), *args,
                     "-cafile", ca, env=env)
        assert result.out == progress(body), catches
        assert_delivered(sink, result, catches)
        assert sink.logins == ([mechanism] if mechanism else []), catches
        assert "HELO" not in sink.commands, catches


def test_pass_and_ca_files_by_names_as_typed(vintrel, body, sinks,
                                            certificates, tmp_path):
    # Names no ANSI code page holds: Windows opens them by the names as
    # typed (Wine passes them through).
    ca = tmp_path / "CA ✓ Größe.pem"
    ca.write_bytes(certificates.ca_file.read_bytes())
    secret = pass_file(tmp_path, PASSWORD, name="pass ✓ 😀")
    sink = sinks(certificates.server_context(), False)
    result = run(vintrel, body, sink.address("localhost"), "-starttls",
                 "-auth", USER, "-passfile", secret, "-cafile",
                 program_path(ca), env={"LC_ALL": "C.UTF-8"})
    assert result.out == progress(body), result
    assert_delivered(sink, result, "a file name outside the code page")
    assert sink.logins == ["PLAIN"]


def test_auth_login_when_plain_is_not_offered(vintrel, body, sinks,
                                              certificates):
    sink = sinks(certificates.server_context(), True, exclude=["PLAIN"])
    result = run(vintrel, body, sink.address("localhost"), "-tls",
                 "-cafile", program_path(certificates.ca_file), "-auth", USER,
                 env={"VINTREL_PASSWORD": PASSWORD})
    assert_delivered(sink, result, "AUTH LOGIN not used without PLAIN")
    assert sink.logins == ["LOGIN"]


@linux_only
def test_system_store_is_read_as_a_hashed_directory(vintrel, body, sinks,
                                                     certificates):
    store = certificates.hashed_directory()
    sink = sinks(certificates.server_context(), True)
    result = run(vintrel, body, sink.address("localhost"), "-tls",
                 env={"SSL_CERT_DIR": str(store), "SSL_CERT_FILE": ""})
    assert_delivered(sink, result, "system store not consulted")
    empty = store.parent / "empty-store"
    empty.mkdir()
    result = run(vintrel, body, sink.address("localhost"), "-tls",
                 env={"SSL_CERT_DIR": str(empty), "SSL_CERT_FILE": ""})
    assert (result.code, result.out) == (
        8, progress(body) + "TLS could not be set up: certificate refused: "
        "unable to get local issuer certificate\n")


@windows_only
def test_system_store_is_the_windows_certificate_store(vintrel, body, sinks,
                                                        certificates,
                                                        tmp_path):
    """Without -cafile a chain must end at a root the user's or the
    machine's store trusts: refused before the test's CA is added to the
    user's roots, taken while it is there, refused again once removed."""
    from wine_store import regtool
    der = tmp_path / "ca.der"
    der.write_bytes(ssl.PEM_cert_to_DER_cert(certificates.ca_file.read_text()))
    sink = sinks(certificates.server_context(), True)
    refused = (8, progress(body) + "TLS could not be set up: certificate "
               "refused: unable to get local issuer certificate\n")

    def attempt():
        return run(vintrel, body, sink.address("localhost"), "-tls")
    result = attempt()
    assert (result.code, result.out) == refused
    regtool("trust-root", program_path(der))
    try:
        assert_delivered(sink, attempt(), "the Windows store not consulted")
    finally:
        regtool("untrust-root", program_path(der))
    result = attempt()
    assert (result.code, result.out) == refused


# --- Refused certificates ------------------------------------------------------

# Each row: the server's certificate, the server name used, OpenSSL's
# verify reason that must be shown. A host name is found only among the
# certificate's alternative names, never in the subject's CN (RFC 9525).
CERTIFICATE_ROWS = [
    ("wrong name", "localhost", "hostname mismatch"),
    ("self-signed", "localhost", "self-signed certificate"),
    ("expired", "localhost", "certificate has expired"),
    ("not yet valid", "localhost", "certificate is not yet valid"),
    ("incomplete chain", "localhost", "unable to get local issuer certificate"),
    ("issuer not a CA", "localhost", "invalid CA certificate"),
    ("wrong name", "127.0.0.1", "IP address mismatch"),
    ("common name only", "localhost", "hostname mismatch"),
    ("address only", "localhost", "hostname mismatch"),
]


@pytest.mark.parametrize("implicit", [False, True], ids=["starttls", "tls"])
def test_bad_certificates_end_the_run_unless_insecure(vintrel, body, sinks,
                                                      certificates, implicit):
    mode = "-tls" if implicit else "-starttls"
    ca = program_path(certificates.ca_file)
    env = {"VINTREL_PASSWORD": PASSWORD}
    for kind, host, reason in CERTIFICATE_ROWS:
        catches = f"{kind} certificate of {host} accepted"
        sink = sinks(certificates.server_context(kind), implicit)
        result = run(vintrel, body, sink.address(host), mode, "-cafile", ca,
                     "-auth", USER, env=env)
        assert (result.code, result.out) == (
            8, progress(body) +
            f"TLS could not be set up: certificate refused: {reason}\n"), catches
        assert not sink.mail_sent() and sink.logins == [], catches
        insecure = run(vintrel, body, sink.address(host), mode, "-insecure",
                       "-auth", USER, env=env)
        assert insecure.out == (
            "Warning: -insecure: the server's certificate is not checked\n"
            + progress(body)), catches
        assert_delivered(sink, insecure, f"{kind}: -insecure refused")


def test_unreadable_ca_file_ends_the_run_before_connecting(vintrel, body,
                                                           sinks, certificates,
                                                           tmp_path):
    sink = sinks(certificates.server_context(), True)
    not_pem = tmp_path / "not.pem"
    not_pem.write_text("no certificate here\n")
    rows = [(tmp_path / "missing.pem", "-cafile {} cannot be read, nothing sent"),
            (not_pem, None)]
    for path, line in rows:
        path = program_path(path)
        result = run(vintrel, body, sink.address("localhost"), "-tls",
                     "-cafile", path)
        assert result.code == 8, path
        if line is not None:
            assert result.out == ("TLS could not be set up: "
                                  + line.format(path) + "\n")
        else:
            assert result.out.startswith(
                progress(body) + "TLS could not be set up: no certificate "
                f"could be read from {path}")
        assert not sink.mail_sent()


# --- STARTTLS faults -------------------------------------------------------------

class StarttlsServer(ScriptedServer):
    """The scripted server; a step may also be a function of the connection
    that sends what it likes (and raises _Ended to close)."""

    def _act(self, conn, action):
        if callable(action):
            action(conn)
            return
        super()._act(conn, action)


def injected_in_a_later_segment(conn):
    conn.sendall(b"220 ready to start TLS\r\n")
    time.sleep(0.2)
    conn.sendall(b"250-injected\r\n250 OK\r\n")
    raise _Ended()  # the handshake is not answered: the garbage decides


EHLO_WITH_STARTTLS = b"250-scripted\r\n250-8BITMIME\r\n250 STARTTLS\r\n"

# Each row: what it catches, the EHLO and STARTTLS steps, the line shown.
STARTTLS_ROWS = [
    ("clear text taken when STARTTLS is not offered", b"250-scripted\r\n250 8BITMIME\r\n",
     None, "TLS could not be set up: the server does not offer STARTTLS\n"),
    ("STARTTLS refusal ignored", EHLO_WITH_STARTTLS, b"454 4.7.0 TLS not available\r\n",
     "TLS could not be set up: the server answered STARTTLS with: "
     "454 4.7.0 TLS not available\n"),
    ("bytes after 220 read as if they came over TLS", EHLO_WITH_STARTTLS,
     b"220 ready to start TLS\r\n250-PIPELINING\r\n250 AUTH PLAIN\r\n",
     "TLS could not be set up: bytes arrived in clear before the handshake\n"),
    ("clear bytes after 220 taken into the handshake", EHLO_WITH_STARTTLS,
     injected_in_a_later_segment, "TLS could not be set up: handshake failed"),
]


@pytest.mark.parametrize("catches,ehlo,reply,line", STARTTLS_ROWS,
                         ids=[r[0] for r in STARTTLS_ROWS])
def test_starttls_faults_end_the_run_with_8(vintrel, body, catches, ehlo,
                                            reply, line):
    steps = {"EHLO": ehlo}
    if reply is not None:
        steps["STARTTLS"] = reply
    server = StarttlsServer(**steps).start()
    try:
        result = run(vintrel, body, server.address, "-starttls", "-insecure")
        assert server.client_closed.wait(10), catches
    finally:
        server.stop()
    assert result.code == 8, (catches, result)
    shown = result.out[result.out.index(progress(body)) + len(progress(body)):]
    assert shown.startswith(line), (catches, shown)
    assert shown.count("\n") == 1, (catches, shown)
    assert server.commands[0] == "EHLO " + server.commands[0][5:], catches
    assert not any(c.startswith("MAIL") for c in server.commands), catches
    # QUIT where the dialogue is still in clear; never after a 220.
    in_clear = reply is None or (isinstance(reply, bytes)
                                 and reply.startswith(b"454"))
    assert (server.commands[-1] == "QUIT") == in_clear, (catches,
                                                         server.commands)


def silent_after_220(conn):
    """Agrees to STARTTLS, then reads the client's handshake and never
    answers it."""
    conn.sendall(b"220 ready to start TLS\r\n")
    while True:
        try:
            if not conn.recv(65536):
                raise _Ended()
        except socket.timeout:
            continue
        except OSError:
            raise _Ended()


# Each TLS stack waits in its own code; the short test wait stands for the
# real one, which the plain connect row proves.
def test_handshake_that_stalls_ends_after_the_wait(vintrel, body):
    server = StarttlsServer(EHLO=EHLO_WITH_STARTTLS,
                            STARTTLS=silent_after_220).start()
    try:
        started = time.time()
        result = run(vintrel, body, server.address, "-starttls", "-insecure",
                     env=SHORT_WAIT)
        elapsed = time.time() - started
    finally:
        server.stop()
    assert (result.code, result.out) == (
        8, "Warning: -insecure: the server's certificate is not checked\n"
        + progress(body) + "TLS could not be set up: handshake failed: "
        f"no answer within {SHORT_WAIT_SECONDS} seconds\n")
    assert SHORT_WAIT_SECONDS - 1 < elapsed < SHORT_WAIT_SECONDS + 30


# --- Records as they come -------------------------------------------------------

class RecordSplittingServer:
    """SMTP over TLS from the first byte, its TLS run through memory buffers
    so that the test decides how records meet the socket: the greeting in
    5-byte segments (one record over many reads), each EHLO line a record of
    its own and all of them in one segment (several records in one read),
    the other replies whole. Keeps the name the client sent (SNI), the
    commands, the message text, and whether the client said close_notify
    at the end."""

    def __init__(self, context):
        self.context = context
        self.server_names = []
        context.sni_callback = (
            lambda tls, name, context: self.server_names.append(name))
        self.commands = []
        self.text = b""
        self.close_notify = False
        self.error = None
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stop(self):
        self._thread.join(timeout=60)
        self._listener.close()

    def _serve(self):
        try:
            self._listener.settimeout(60)
            conn, _ = self._listener.accept()
            with conn:
                conn.settimeout(60)
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self._session(conn)
        except Exception as error:  # shown by the test
            self.error = error

    def _session(self, conn):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)

        def send(piece=None):
            data = outgoing.read()
            step = piece or len(data) or 1
            for at in range(0, len(data), step):
                conn.sendall(data[at:at + step])
                if piece:
                    time.sleep(0.005)

        def receive():
            data = conn.recv(65536)
            if not data:
                raise EOFError("the client closed without close_notify")
            incoming.write(data)

        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                send()
                receive()
        send()
        pending = b""

        def read_line():
            nonlocal pending
            while b"\r\n" not in pending:
                try:
                    pending += tls.read(65536)
                except ssl.SSLWantReadError:
                    receive()
            line, _, pending = pending.partition(b"\r\n")
            return line

        tls.write(b"220 split records ready\r\n")
        send(piece=5)
        while True:
            line = read_line()
            self.commands.append(line.decode("latin-1"))
            verb = line[:4].upper()
            if verb == b"EHLO":
                for reply in (b"250-split\r\n", b"250-8BITMIME\r\n",
                              b"250 SIZE 10000000\r\n"):
                    tls.write(reply)
            elif verb == b"DATA":
                tls.write(b"354 go ahead\r\n")
                send()
                while (line := read_line()) != b".":
                    self.text += (line[1:] if line.startswith(b".")
                                  else line) + b"\r\n"
                tls.write(b"250 queued\r\n")
            elif verb == b"QUIT":
                tls.write(b"221 bye\r\n")
                send()
                break
            else:
                tls.write(b"250 OK\r\n")
            send()
        # Python's TLS reads nothing once close_notify came.
        while True:
            try:
                if tls.read(65536) == b"":
                    self.close_notify = True
                    return
            except ssl.SSLWantReadError:
                receive()


@pytest.mark.parametrize("host,sni", [("localhost", ["localhost"]),
                                      ("127.0.0.1", [None])],
                         ids=["host name", "address"])
def test_records_split_and_joined_arrive_whole(vintrel, store, certificates,
                                               tmp_path, host, sni):
    """A record cut over many reads, several records in one read, and a
    text of many records each way: the message arrives byte for byte, and
    the client ends with close_notify after the 221. A host name goes out
    as SNI, an address does not, and is checked against the certificate's
    IP names."""
    store.install("127.0.0.1:1", SENDER)
    lines = [f"line {n:05d} of a text longer than four TLS records"
             for n in range(3000)]
    big = tmp_path / "big.txt"
    big.write_bytes("".join(line + "\n" for line in lines).encode())
    server = RecordSplittingServer(certificates.server_context())
    try:
        result = run(vintrel, program_path(big), f"{host}:{server.port}",
                     "-tls", "-cafile", program_path(certificates.ca_file))
    finally:
        server.stop()
    assert server.error is None, server.error
    assert (result.code, result.out) == (0, progress(program_path(big)))
    assert server.server_names == sni
    assert [c.split(" ")[0] for c in server.commands] == [
        "EHLO", "MAIL", "RCPT", "DATA", "QUIT"]
    text = server.text
    assert text[text.index(b"\r\n\r\n") + 4:] == \
        "".join(line + "\r\n" for line in lines).encode()
    assert server.close_notify, "no close_notify after the 221 reply"


# --- Faults once TLS runs ------------------------------------------------------

DROPPED = "Error: Connection to mailserver was dropped."
TIMEOUT = "Error: Wait a bit (possible timeout)."
SENT_FAILED = "Error: Error sending data."
MAIL_REFUSED = ("The mail server doesn't like the sender name,\n"
                "have you set your mail address correctly?\n")


def assert_socket_failure(result, body, first, catches):
    """255; the failed read's message, the client's own line, then only
    socket messages (QUIT's send and read into the dead session)."""
    assert result.code == 255, (catches, result)
    head = progress(body) + first + MAIL_REFUSED
    assert result.out.startswith(head), (catches, result.out)
    rest = result.out[len(head):]
    for message in (DROPPED, TIMEOUT, SENT_FAILED):
        rest = rest.replace(message, "")
    assert rest == "", (catches, result.out)


def test_connection_closed_under_tls_is_dropped(vintrel, body, sinks,
                                                certificates):
    sink = sinks(certificates.server_context(), True)
    sink.at_mail = "close"
    result = run(vintrel, body, sink.address("localhost"), "-tls",
                 "-cafile", program_path(certificates.ca_file))
    assert_socket_failure(result, body, DROPPED,
                          "a TLS close not read as a dropped connection")


def test_silent_server_under_tls_times_out(vintrel, body, sinks,
                                           certificates):
    sink = sinks(certificates.server_context(), True)
    sink.at_mail = "silent"
    started = time.time()
    result = run(vintrel, body, sink.address("localhost"), "-tls",
                 "-cafile", program_path(certificates.ca_file),
                 env=SHORT_WAIT)
    assert_socket_failure(result, body, TIMEOUT,
                          "a TLS read waited for ever or not at all")
    assert SHORT_WAIT_SECONDS - 1 < time.time() - started < (
        SHORT_WAIT_SECONDS + 30)


# Each row: what it catches, the environment, how long the server floods,
# whether the client is stopped past its deadline, the bounds of the run's
# time once it goes on.
FLOOD_ROWS = [
    ("records without data kept the run past its deadline",
     {"VINTREL_TEST_DEADLINE_MS": "3000"}, 30, True, (0, 12)),
    # The greeting's read gives up after the (short) wait limit, QUIT's
    # reply after another, long before the flood ends. Taken as answers, the
    # records would hold the greeting's read to the end and show as a
    # dropped connection.
    ("records without data taken as an answer to the wait", SHORT_WAIT,
     5 * SHORT_WAIT_SECONDS + 10, False,
     (SHORT_WAIT_SECONDS - 1, 3 * SHORT_WAIT_SECONDS + 5)),
]


# Wine's TLS has no TLS 1.3, so no KeyUpdate; and it ends the session at
# the first TLS 1.2 HelloRequest with a protocol error, so a stream of those
# cannot hold it either.
@linux_only
@pytest.mark.parametrize("catches,env,seconds,stop,bounds", FLOOD_ROWS,
                         ids=["deadline", "wait limit"])
def test_records_without_data_cannot_hold_the_run(store, body, certificates,
                                                  tmp_path, catches, env,
                                                  seconds, stop, bounds):
    """A TLS 1.3 server that sends only key updates, each asking for the
    client's own, where the greeting should be: the greeting's read gives up
    at the run's deadline, or after the wait limit when the deadline is
    far, as for a silent server.

    Whether the client finds the socket empty now and then depends on who
    is faster, so for the deadline the client is stopped (SIGSTOP) once it
    answers key updates in the greeting's read until its deadline has
    passed, while the server fills the connection; then continued, it must
    read no further: it answers no more key updates, where reading on it
    would answer every one the socket holds."""
    cert, key = certificates.files()
    server = RecordFloodServer(cert, key, seconds)
    full_env = dict(os.environ, **store.environment(), TMPDIR=str(tmp_path),
                    **env)
    try:
        started = time.monotonic()
        process = subprocess.Popen(
            COMMAND + [body, "-t", RECIPIENT, "-f", SENDER, "-server",
                       f"localhost:{server.port}", "-tls", "-cafile",
                       program_path(certificates.ca_file)],
            env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        answered = 0
        if stop:
            # Stopped inside the greeting's read: answering key updates.
            assert server.handshake_done.wait(30), catches
            while server.received == 0 and time.monotonic() < started + 30:
                time.sleep(0.01)
            os.kill(process.pid, signal.SIGSTOP)
            time.sleep(max(0.0, started + 4 - time.monotonic()))
            answered = server.received
            started = time.monotonic()
            os.kill(process.pid, signal.SIGCONT)
        out, err = process.communicate(timeout=120)
        took = time.monotonic() - started
        answered = server.received - answered
    finally:
        server.stop()
    assert server.error is None, server.error
    assert server.sent > 100, (catches, server.sent)
    assert (process.returncode, err) == (255, b""), (catches, out, err)
    assert out.decode().startswith(progress(body) + TIMEOUT), (catches, out)
    assert bounds[0] <= took < bounds[1], (catches, took)
    if stop:
        # QUIT, close_notify: a few records of about 30 bytes.
        assert answered < 1000, (catches, answered)


# --- Login ---------------------------------------------------------------------

def test_refused_login_ends_the_run_with_9(vintrel, body, sinks, certificates,
                                           tmp_path):
    ca = program_path(certificates.ca_file)
    rows = [
        ("wrong password accepted", ["-auth", USER],
         {"VINTREL_PASSWORD": "wrong"},
         "Authentication failed: the server refused the login: "
         "535 5.7.8 Authentication credentials invalid\n"),
        ("refused token accepted", ["-auth", USER, "-xoauth2"],
         {"VINTREL_PASSWORD": "expired-token"},
         'Authentication failed: the server refused the token: '
         '{"status":"401"}\n'),
    ]
    for catches, args, env, line in rows:
        sink = sinks(certificates.server_context())
        result = run(vintrel, body, sink.address("localhost"), "-starttls",
                     "-cafile", ca, *args, env=env)
        assert (result.code, result.out) == (9, progress(body) + line), catches
        assert not sink.mail_sent() and sink.messages == [], catches
        assert sink.commands[-1] == "QUIT", catches


def test_no_mechanism_in_common_ends_the_run_with_9(vintrel, body, sinks,
                                                    certificates):
    sink = sinks(certificates.server_context(), exclude=["PLAIN", "LOGIN"])
    result = run(vintrel, body, sink.address("localhost"), "-starttls",
                 "-cafile", program_path(certificates.ca_file), "-auth", USER,
                 env={"VINTREL_PASSWORD": PASSWORD})
    assert (result.code, result.out) == (
        9, progress(body) + "Authentication failed: the server offers neither "
        "AUTH PLAIN nor AUTH LOGIN\n")


def refusal_rows(tmp_path):
    """Runs refused before any connection: what each catches, the switches,
    the environment, the exit code and the line."""
    open_file = pass_file(tmp_path, PASSWORD, mode=0o644, name="open")
    empty_file = pass_file(tmp_path, "", name="empty")
    rows = [
        ("password sent in clear", ["-auth", USER], {"VINTREL_PASSWORD": PASSWORD},
         9, "Authentication failed: -auth needs -starttls or -tls, nothing sent\n"),
        ("-xoauth2 alone ignored", ["-xoauth2"], {}, 9,
         "Authentication failed: -xoauth2 needs -auth <user>, nothing sent\n"),
        ("login tried without a secret", ["-starttls", "-auth", USER],
         {"VINTREL_PASSWORD": ""}, 9,
         "Authentication failed: no password: give -passfile <file> or "
         "set VINTREL_PASSWORD, nothing sent\n"),
        ("missing pass file taken as empty", ["-tls", "-auth", USER,
                                              "-passfile", open_file + ".x"],
         {}, 9, f"Authentication failed: -passfile {open_file}.x: cannot "
         "be opened, nothing sent\n"),
        ("both TLS modes taken", ["-tls", "-starttls"], {}, 8,
         "TLS could not be set up: -tls and -starttls exclude each other, "
         "nothing sent\n"),
        ("empty pass file taken as a secret", ["-tls", "-auth", USER,
                                               "-passfile", empty_file],
         {}, 9, f"Authentication failed: -passfile {empty_file}: its first "
         "line is empty, nothing sent\n"),
    ]
    if LINUX and os.geteuid() == 0:
        # Root reads any file: only the owner check stands in the way.
        foreign = pass_file(tmp_path, PASSWORD, name="foreign")
        os.chown(foreign, 65534, 65534)
        rows.append(
            ("pass file of another user taken", ["-tls", "-auth", USER,
                                                 "-passfile", foreign], {}, 9,
             f"Authentication failed: -passfile {foreign}: another user "
             "owns it, nothing sent\n"))
    if LINUX:
        # Windows keeps access in the file's ACL and does not judge it.
        rows.append(
            ("pass file others can read taken", ["-tls", "-auth", USER,
                                                 "-passfile", open_file], {}, 9,
             f"Authentication failed: -passfile {open_file}: group or others "
             "have access to it (chmod 600 it), nothing sent\n"))
    return rows


def test_refused_before_connecting(vintrel, body, tmp_path):
    server = ScriptedServer().start()
    try:
        for catches, args, env, code, line in refusal_rows(tmp_path):
            result = run(vintrel, body, server.address, *args, env=env)
            assert (result.code, result.out) == (code, line), catches
            quiet = run(vintrel, body, server.address, *args, "-q", env=env)
            assert (quiet.code, quiet.out) == (code, ""), catches
    finally:
        server.stop()
    assert server.connections == 0


# --- The secret stays secret -------------------------------------------------

def core_file_limit(limits):
    """The soft and hard core file size limits of a /proc/PID/limits text."""
    for line in limits.splitlines():
        if line.startswith("Max core file size"):
            return line.split()[4:6]
    return None


@linux_only
@pytest.mark.parametrize("source", ["pass file", "environment"])
def test_secret_absent_from_what_others_can_read(store, body, sinks,
                                                 certificates, tmp_path,
                                                 source):
    """While the server holds the login, the running program is looked at
    from outside: its command line (every user can read it) and its
    environment (the user's other processes can) hold no secret, and no
    core file could be written (its limit is 0)."""
    sink = sinks(certificates.server_context())
    seen = {}
    process_box = {}

    def on_auth(mechanism):
        pid = process_box["process"].pid
        for name in ("cmdline", "environ", "limits"):
            seen[name] = Path(f"/proc/{pid}/{name}").read_bytes()
    sink.on_auth = on_auth
    env = dict(os.environ, **store.environment(), TMPDIR=str(tmp_path))
    args = COMMAND + [body, "-t", RECIPIENT, "-f", SENDER, "-server",
                      sink.address("localhost"), "-starttls", "-cafile",
                      str(certificates.ca_file), "-auth", USER]
    if source == "pass file":
        args += ["-passfile", pass_file(tmp_path, PASSWORD)]
    else:
        env["VINTREL_PASSWORD"] = PASSWORD
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    process_box["process"] = process
    out, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (0, b"")
    assert "cmdline" in seen, "the server saw no login"
    assert USER.encode() in seen["cmdline"]
    assert PASSWORD.encode() not in seen["cmdline"]
    assert PASSWORD.encode() not in seen["environ"], source
    assert b"VINTREL_PASSWORD=" not in seen["environ"], source
    assert core_file_limit(seen["limits"].decode()) == ["0", "0"], source
    assert PASSWORD.encode() not in out
