"""The packages as an admin gets them: VINTREL_DIST names the folder that
`make package` wrote, VINTREL_WINE the command that runs a Windows program
(split like a shell line; without it the Windows program is not run)."""

import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from e2e_support import SmtpSink  # noqa: E402

DIST = Path(os.environ.get("VINTREL_DIST", REPO / "dist"))
WINE = shlex.split(os.environ.get("VINTREL_WINE", ""))


def only_file(pattern):
    found = sorted(DIST.glob(pattern))
    assert len(found) == 1, f"want one {pattern} in {DIST}, found {found}"
    return found[0]


@pytest.fixture(scope="session")
def deb():
    return only_file("vintrel_*.deb")


@pytest.fixture(scope="session")
def zip_path():
    return only_file("vintrel-*.zip")


@pytest.fixture(scope="session")
def version(deb):
    """The version the .deb declares; everything else must agree with it."""
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True,
                          capture_output=True, text=True).stdout.strip()


@pytest.fixture(scope="session")
def deb_root(deb, tmp_path_factory):
    """A scratch root with the .deb's files unpacked into it."""
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return root


@pytest.fixture
def smtp_sink():
    sink = SmtpSink()
    sink.start()
    yield sink
    sink.stop()
