"""A real Postfix on 127.0.0.1 that checks strictly, for the end-to-end
tests: Debian's postfix package unpacked (not installed) into build-postfix/
of the repository, its master started by process id with a configuration
of its own in a temporary folder, and stopped by that id.

It refuses a HELO name that is no fully qualified domain name or address
literal, a sender without a domain and messages over 20000 bytes, and takes
mail for x.example and xn--mller-kva.example (an international domain's
A-label) only, which it discards once accepted. Its log is kept
in the folder, so a test can see what the server did.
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


class StrictPostfix:
    def __init__(self):
        if os.geteuid() != 0:
            raise Unavailable("Postfix's master must start as root")
        try:
            self.owner = pwd.getpwnam("nobody")
        except KeyError:
            raise Unavailable("no user nobody for Postfix's daemons")
        self.root = unpacked_root()
        self.port = free_port()
        # The daemons run as nobody: the folder must be open to them.
        self.work = Path(tempfile.mkdtemp(prefix="vintrel-postfix-"))
        self.work.chmod(0o755)
        self.process = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def start(self):
        config = self.work / "etc"
        config.mkdir()
        (config / "main.cf").write_text(
            MAIN_CF.format(work=self.work, root=self.root))
        (config / "master.cf").write_text(MASTER_CF.format(port=self.port))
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
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                with socket.create_connection(("127.0.0.1", self.port), 1) as s:
                    if s.recv(100).startswith(b"220 "):
                        return self
            except OSError:
                time.sleep(0.1)
        log = self.log()[-500:]
        self.stop()
        raise Unavailable(f"Postfix did not start; its log ends: {log}")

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
