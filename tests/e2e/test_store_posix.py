"""The Linux store: directory and file failures of -install."""

import pytest

from conftest import PLATFORM

pytestmark = pytest.mark.skipif(PLATFORM != "linux", reason="Linux store")


def test_key_that_cannot_be_created_gives_10(vintrel, store, tmp_path,
                                             smtp_sink):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    store.root = blocker / "registry"
    store.key = store.root / "SOFTWARE"
    # A file named like the option, which a run going on after the failed
    # store used to take as the body and send.
    (tmp_path / "-install").write_bytes(b"not to be sent\n")
    result = vintrel.run("-install", smtp_sink.address, "me@example.org",
                         cwd=tmp_path)
    assert (result.code, result.out) == (
        10, "Error in creating Vintrel key in the registry\n")
    assert smtp_sink.wait_for(1, seconds=1) == []
    assert vintrel.run("-install", "srv", "-q", cwd=tmp_path).code == 10


def test_value_that_cannot_be_written_gives_11(vintrel, store):
    store.install("old", "old-sender")
    (store.key / "Sender").unlink()
    (store.key / "Sender").mkdir()
    result = vintrel.run("-install", "srv")
    assert (result.code, result.out) == (
        11, "Error in setting sender address value in the registry\n")
    # The server was stored before the sender failed; nothing else changed.
    assert store.get("SMTP server") == b"srv\0"
    assert sorted(p.name for p in store.key.iterdir()) == ["SMTP server", "Sender"]
    result = vintrel.run("-install", "srv", "me", "-q")
    assert (result.code, result.out) == (11, "")
