"""The Linux store: directory and file failures of -install."""

import pytest

from conftest import PLATFORM

pytestmark = pytest.mark.skipif(PLATFORM != "linux", reason="Linux store")


def test_key_that_cannot_be_created_is_reported(vintrel, store, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    store.root = blocker / "registry"
    store.key = store.root / "SOFTWARE"
    result = vintrel.run("-install", "srv", "me")
    # The failed store ends -install without its success line; the parse then
    # tests "-install" as the body file.
    assert result.out.startswith("Error in creating Vintrel key in the registry\n")
    assert result.code == 2
    assert result.out.endswith("-install does not exist\n")


def test_value_that_cannot_be_written_is_reported(vintrel, store):
    store.install("old", "old-sender")
    (store.key / "Sender").unlink()
    (store.key / "Sender").mkdir()
    result = vintrel.run("-install", "srv")
    assert result.out.startswith(
        "Error in setting sender address value in the registry\n")
    # The server was stored before the sender failed; nothing else changed.
    assert store.get("SMTP server") == b"srv\0"
    assert sorted(p.name for p in store.key.iterdir()) == ["SMTP server", "Sender"]
