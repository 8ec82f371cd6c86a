"""The store of the Windows build under Wine: the prefix's registry, key
HKEY_LOCAL_MACHINE\\SOFTWARE\\Ferrant\\Vintrel, set up and read byte for byte
with the tests' helper regtool.exe (tests/wine/regtool.cpp).

The helper's command comes from VINTREL_REGTOOL (split like a shell line);
by default it runs build-windows/regtool.exe through scripts/wine-env, so
that it meets the same wineserver as the program. One helper serves the
whole test run (`regtool serve`): a Wine start per command would cost more
than most tests.
"""

import atexit
import os
import shlex
import subprocess
from pathlib import Path, PurePosixPath

from e2e_support import KEY_PATH, SENDER_VALUE, SERVER_VALUE

REPO = Path(__file__).resolve().parents[2]
_BUILD = REPO / "build-windows"
_DEFAULT = [str(REPO / "scripts" / "wine-env"), str(_BUILD), "run",
            str(_BUILD / "regtool.exe")]
REGTOOL = shlex.split(os.environ["VINTREL_REGTOOL"]) \
    if os.environ.get("VINTREL_REGTOOL") else _DEFAULT
KEY = "\\".join(KEY_PATH)


class Completed:
    def __init__(self, returncode, stdout):
        self.returncode = returncode
        self.stdout = stdout


_helper = None


def _stop_helper():
    if _helper is not None:
        _helper.stdin.close()
        _helper.wait(timeout=60)


def regtool(*args, check=True):
    """Runs one regtool command in the helper that serves the test run. Its
    messages reach the test's standard error."""
    global _helper
    if _helper is None:
        _helper = subprocess.Popen(REGTOOL + ["serve"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE)
        atexit.register(_stop_helper)
    _helper.stdin.write("\t".join(args).encode("latin-1") + b"\n")
    _helper.stdin.flush()
    output = b""
    while True:
        line = _helper.stdout.readline()
        if not line:
            raise RuntimeError("regtool ended unexpectedly")
        line = line.rstrip(b"\r\n")
        if line.startswith(b"= "):
            break
        output += line + b"\n"
    completed = Completed(int(line[2:]), output)
    if check and completed.returncode != 0:
        raise RuntimeError(f"regtool {' '.join(args)} failed")
    return completed


def windows_path(path):
    """The name of a Linux path on Wine's drive Z:."""
    return "Z:" + str(PurePosixPath(Path(path).resolve())).replace("/", "\\")


class WineStore:
    """Starts every test with no key, like a fresh Linux store."""

    def __init__(self):
        self.clear()

    def environment(self):
        return {}

    def clear(self):
        regtool("delete", KEY)

    def set(self, name, data):
        regtool("set", KEY, name, bytes(data).hex())

    def get(self, name):
        completed = regtool("get", KEY, name, check=False)
        if completed.returncode != 0:
            return None
        return bytes.fromhex(completed.stdout.decode("ascii"))

    def install(self, server, sender):
        self.set(SERVER_VALUE, server.encode("latin-1") + b"\0")
        self.set(SENDER_VALUE, sender.encode("latin-1") + b"\0")

    def deny_write(self):
        """Lets the key be read but not opened for writing (until the
        wineserver restarts); the key must exist."""
        regtool("deny-write", KEY)

    def use_temp_dir(self, path):
        """Makes `path` the TEMP and TMP of the Windows programs run next."""
        regtool("temp", windows_path(path))
