"""A real Postfix on 127.0.0.1 that checks strictly, for the end-to-end
tests: Debian's postfix package unpacked (not installed) into build-postfix/
of the repository, its master started by process id with a configuration
of its own in a temporary folder, and stopped by that id.

It refuses a HELO name that is no fully qualified domain name or address
literal, a sender without a domain and messages over 20000 bytes, and takes
mail for x.example and xn--mller-kva.example (an international domain's
A-label) only, which it discards once accepted. Its log is kept
in the folder, so a test can see what the server did.

Given a login (user and password), it also listens as a submission server
would: STARTTLS on one port and TLS from the first byte on another, each
taking mail only after AUTH PLAIN or LOGIN with that login, checked by
Cyrus SASL against a sasldb of its own (saslpasswd2 from sasl2-bin). Its
certificate, for localhost and 127.0.0.1, comes from a CA made for it with
python3-trustme; the CA's file is `ca_file`, for the client's -cafile. The
plain port stays as it is, without TLS or AUTH.
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

from e2e_support import free_port

REPO = Path(__file__).resolve().parents[2]
UNPACKED = REPO / "build-postfix"

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {work}/queue
data_directory = {work}/data
daemon_directory = {root}/usr/lib/postfix/sbin
shlib_directory = {root}/usr/lib/postfix
meta_directory = {root}/etc/postfix
command_directory = {root}/usr/sbin
mail_owner = nobody
default_privs = daemon
setgid_group = mail
myhostname = strict.example.test
mydomain = example.test
mydestination = x.example, xn--mller-kva.example
inet_protocols = ipv4
import_environment = MAIL_CONFIG TZ LANG=C LD_LIBRARY_PATH
maillog_file = {work}/maillog
maillog_file_prefixes = {work}
local_recipient_maps =
alias_maps =
default_transport = discard
local_transport = discard
message_size_limit = 20000
smtpd_helo_required = yes
smtpd_forbid_bare_newline = yes
smtpd_relay_restrictions =
smtpd_recipient_restrictions = reject_invalid_helo_hostname,
    reject_non_fqdn_helo_hostname, reject_non_fqdn_sender,
    reject_unauth_destination
"""

# What the submission ports add: the certificate, and Cyrus SASL reading
# its own configuration, smtpd.conf (Debian's Postfix looks for it in the
# sasl folder of its configuration's folder).
SECURE_CF = """\
smtpd_tls_cert_file = {work}/tls/server.pem
smtpd_tls_key_file = {work}/tls/server.key
smtpd_tls_loglevel = 1
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
cyrus_sasl_config_path = {work}/etc/sasl
smtpd_sasl_security_options = noanonymous
"""

SASL_CONF = """\
pwcheck_method: auxprop
auxprop_plugin: sasldb
mech_list: PLAIN LOGIN
sasldb_path: {work}/etc/sasl/sasldb2
"""

# Submission with STARTTLS, then with TLS from the first byte: both take
# mail from a client that logged in, and from no other.
SECURE_MASTER_CF = """\
127.0.0.1:{submission} inet n - n - - smtpd
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_auth_only=yes
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
127.0.0.1:{implicit} inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
tlsmgr unix - - n 1000? 1 tlsmgr
"""

MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
rewrite unix - - n - - trivial-rewrite
cleanup unix n - n - 0 cleanup
qmgr unix n - n 300 1 qmgr
anvil unix - - n - 1 anvil
discard unix - - n - - discard
postlog unix-dgram n - n - 1 postlogd
"""

QUEUE_FOLDERS = ["incoming", "active", "deferred", "defer", "bounce", "trace",
                 "flush", "hold", "corrupt", "saved", "maildrop", "pid",
                 "private", "public"]


class Unavailable(Exception):
    """Why no Postfix can be started here."""


def unpacked_root():
    """The unpacked package, fetched with apt-get download on first use."""
    if (UNPACKED / "usr/lib/postfix/sbin/master").exists():
        return UNPACKED
    download = Path(tempfile.mkdtemp(prefix="vintrel-postfix-deb-"))
    try:
        fetched = subprocess.run(["apt-get", "download", "postfix"],
                                 cwd=download, capture_output=True,
                                 text=True, timeout=120)
        debs = sorted(download.glob("postfix_*.deb"))
        if fetched.returncode != 0 or not debs:
            raise Unavailable("apt-get download postfix failed: "
                              + fetched.stderr.strip()[-200:])
        subprocess.run(["dpkg", "-x", str(debs[-1]), str(UNPACKED)],
                       check=True, capture_output=True, timeout=120)
    except (OSError, subprocess.SubprocessError) as error:
        raise Unavailable(f"cannot unpack postfix: {error}")
    finally:
        shutil.rmtree(download, ignore_errors=True)
    return UNPACKED


def saslpasswd2():
    """Debian's saslpasswd2 (sasl2-bin), which writes a sasldb."""
    program = shutil.which("saslpasswd2", path="/usr/sbin:/usr/bin")
    if program is None:
        raise Unavailable("no saslpasswd2: scripts/install-deps test")
    return program


class StrictPostfix:
    def __init__(self, login=None, parent=None):
        """`login`: (user, password) for the submission ports; without it
        only the plain port listens. `parent`: where its folder goes (the
        temporary folder unless given)."""
        self.login = login
        if os.geteuid() != 0:
            raise Unavailable("Postfix's master must start as root")
        try:
            self.owner = pwd.getpwnam("nobody")
        except KeyError:
            raise Unavailable("no user nobody for Postfix's daemons")
        self.root = unpacked_root()
        self.port = free_port()
        self.submission_port = self.implicit_port = None
        self.ca_file = None
        # The daemons run as nobody: the folder must be open to them.
        self.work = Path(tempfile.mkdtemp(prefix="vintrel-postfix-",
                                          dir=parent))
        self.work.chmod(0o755)
        self.process = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    @property
    def submission_address(self):
        """Where STARTTLS and AUTH are required."""
        return f"127.0.0.1:{self.submission_port}"

    @property
    def implicit_address(self):
        """Where TLS starts with the first byte and AUTH is required."""
        return f"127.0.0.1:{self.implicit_port}"

    def start(self):
        config = self.work / "etc"
        config.mkdir()
        main_cf = MAIN_CF.format(work=self.work, root=self.root)
        master_cf = MASTER_CF.format(port=self.port)
        if self.login is not None:
            try:
                self._secure_files()
            except Unavailable:
                shutil.rmtree(self.work, ignore_errors=True)
                raise
            main_cf += SECURE_CF.format(work=self.work)
            master_cf += SECURE_MASTER_CF.format(
                submission=self.submission_port, implicit=self.implicit_port)
        (config / "main.cf").write_text(main_cf)
        (config / "master.cf").write_text(master_cf)
        for folder in QUEUE_FOLDERS + ["../data"]:
            path = self.work / "queue" / folder
            path.mkdir(parents=True, exist_ok=True)
            os.chown(path, self.owner.pw_uid, self.owner.pw_gid)
        os.chown(self.work / "queue", self.owner.pw_uid, self.owner.pw_gid)
        env = {"PATH": "/usr/bin:/bin", "MAIL_CONFIG": str(config),
               "LD_LIBRARY_PATH": str(self.root / "usr/lib/postfix")}
        self.process = subprocess.Popen(
            [str(self.root / "usr/lib/postfix/sbin/master"), "-d"],
            cwd=self.work, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ports = [self.port]
        if self.login is not None:
            ports.append(self.submission_port)
        deadline = time.monotonic() + 15
        while ports and time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                with socket.create_connection(("127.0.0.1", ports[0]), 1) as s:
                    if s.recv(100).startswith(b"220 "):
                        ports.pop(0)
            except OSError:
                time.sleep(0.1)
        if not ports:
            return self
        log = self.log()[-500:]
        self.stop()
        raise Unavailable(f"Postfix did not start; its log ends: {log}")

    def _secure_files(self):
        """The certificate and the sasldb, readable by the daemons."""
        try:
            import trustme
        except ImportError:
            raise Unavailable("no python3-trustme: scripts/install-deps test")
        self.submission_port = free_port()
        self.implicit_port = free_port()
        tls = self.work / "tls"
        tls.mkdir(mode=0o755)
        ca = trustme.CA()
        self.ca_file = tls / "ca.pem"
        ca.cert_pem.write_to_path(str(self.ca_file))
        leaf = ca.issue_cert("localhost", "127.0.0.1")
        leaf.cert_chain_pems[0].write_to_path(str(tls / "server.pem"))
        leaf.private_key_pem.write_to_path(str(tls / "server.key"))
        sasl = self.work / "etc" / "sasl"
        sasl.mkdir(mode=0o755)
        (sasl / "smtpd.conf").write_text(SASL_CONF.format(work=self.work))
        user, password = self.login
        name, _, realm = user.partition("@")
        command = [saslpasswd2(), "-p", "-c", "-f", str(sasl / "sasldb2")]
        if realm:
            command += ["-u", realm]
        made = subprocess.run(command + [name], input=password.encode(),
                              capture_output=True, timeout=30)
        if made.returncode != 0:
            raise Unavailable("saslpasswd2 failed: "
                              + made.stderr.decode(errors="replace")[-200:])
        os.chown(sasl / "sasldb2", self.owner.pw_uid, self.owner.pw_gid)

    def log(self):
        path = self.work / "maillog"
        return path.read_text(errors="replace") if path.exists() else ""

    def wait_for_log(self, text, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        # The master ends its daemons when it is told to end.
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)
