"""End-to-end harness: runs the built program as a user would.

The program comes from VINTREL_CMD (split like a shell line, so a wrapper
such as "wine vintrel.exe" works), the platform from VINTREL_PLATFORM
("linux" or "windows"). On Windows the program's text-mode stdout turns every
line end into CR LF; the harness turns it back so that the same expected
texts serve both builds, and compares every other byte exactly.
"""

import os
import shlex
import subprocess
import warnings
from pathlib import Path

import pytest

from e2e_support import SmtpSink, Store
from postfix_server import StrictPostfix, Unavailable

REPO = Path(__file__).resolve().parents[2]
COMMAND = shlex.split(os.environ.get("VINTREL_CMD", str(REPO / "build" / "vintrel")))
PLATFORM = os.environ.get("VINTREL_PLATFORM", "linux")
# The Windows build's scripts/wine-env command line up to its verb.
WINE_ENV = shlex.split(os.environ.get("VINTREL_WINE_ENV", ""))


def pytest_configure(config):
    """Each of several test processes (pytest -n) runs the Windows programs
    in a Wine prefix and server of its own (scripts/wine-env), since the
    tests set the prefix's registry and TEMP."""
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if PLATFORM == "windows" and worker and WINE_ENV:
        os.environ["VINTREL_WINE_WORKER"] = worker
        subprocess.run(WINE_ENV + ["start"], check=True)


def pytest_unconfigure(config):
    if PLATFORM == "windows" and os.environ.get("VINTREL_WINE_WORKER") \
            and WINE_ENV:
        subprocess.run(WINE_ENV + ["stop"], check=False)


def program_path(path):
    """The name by which the program is told to open `path`: the Linux path,
    or for the Windows build its name on Wine's drive Z:, as a Windows user
    would type it (so that "\\" separates its folders)."""
    if PLATFORM == "windows":
        from wine_store import windows_path
        return windows_path(path)
    return str(path)


class Result:
    def __init__(self, code, out, err=""):
        self.code = code
        self.out = out
        self.err = err

    def __repr__(self):
        return f"Result(code={self.code}, out={self.out!r}, err={self.err!r})"


def wine_start_failed(completed, args):
    """Whether Wine failed to start the program at all. About once in a few
    thousand starts, even one at a time, Wine ends with exit 1 and no output
    before the program runs. The program itself never ends so: its exit 1 is
    a usage error, which prints the help unless -q (in any letter case), and
    sends nothing, so starting it again changes no outcome."""
    return (PLATFORM == "windows" and completed.returncode == 1
            and completed.stdout == b"" and completed.stderr == b""
            and "-q" not in (str(a).lower() for a in args))


class Vintrel:
    """Runs the program with a private store and temporary directory."""

    def __init__(self, store, temp_dir):
        self.store = store
        self.temp_dir = temp_dir

    def run(self, *args, stdin=b"", timeout=120, env=None, cwd=None,
            wrapper=(), stderr_expected=False):
        """Runs the program with `args`; `wrapper` is a command line that
        runs it (its arguments follow). Standard error must stay empty
        unless `stderr_expected` (-v); it is then in the result."""
        full_env = dict(os.environ)
        full_env.update(self.store.environment())
        full_env["TMPDIR"] = str(self.temp_dir)
        full_env.update(env or {})
        for _ in range(3):
            completed = subprocess.run(
                list(wrapper) + COMMAND + [str(a) for a in args],
                input=stdin,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=full_env,
                timeout=timeout,
                cwd=cwd,
            )
            if not wine_start_failed(completed, args):
                break
            warnings.warn("Wine did not start the program (exit 1, no "
                          f"output); started again: {args!r}")
        # A sanitizer report lands here too: show it in the failure.
        assert stderr_expected or completed.stderr == b"", (
            "nothing may go to standard error; it got:\n"
            + completed.stderr.decode("latin-1"))
        out, err = completed.stdout, completed.stderr
        if PLATFORM == "windows":
            out = out.replace(b"\r\n", b"\n")
            err = err.replace(b"\r\n", b"\n")
        return Result(completed.returncode, out.decode("latin-1"),
                      err.decode("latin-1"))

    def leftover_temp_files(self):
        return sorted(p.name for p in Path(self.temp_dir).iterdir()
                      if p.name.startswith("qmx"))


@pytest.fixture
def store(tmp_path):
    return Store.for_platform(PLATFORM, tmp_path / "registry")


@pytest.fixture
def vintrel(store, tmp_path):
    temp_dir = tmp_path / "tmp"
    temp_dir.mkdir()
    if PLATFORM == "windows":
        store.use_temp_dir(temp_dir)  # Wine ignores the Linux TMPDIR
    return Vintrel(store, temp_dir)


@pytest.fixture
def smtp_sink():
    sink = SmtpSink()
    sink.start()
    yield sink
    sink.stop()


@pytest.fixture(scope="module")
def postfix():
    """The strict Postfix of the tests, one for each module that asks."""
    try:
        server = StrictPostfix().start()
    except Unavailable as why:
        pytest.skip(f"no strict Postfix here: {why}")
    yield server
    server.stop()
