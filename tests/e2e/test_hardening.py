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
