"""The Windows store: a registry key that may be read but not written."""

import pytest

from conftest import PLATFORM

pytestmark = pytest.mark.skipif(PLATFORM != "windows", reason="Windows store")


def test_key_without_write_access_gives_10_and_keeps_values(vintrel, store,
                                                            tmp_path,
                                                            smtp_sink):
    store.install("old", "old-sender")
    store.deny_write()
    # A file named like the option, which a run going on after the failed
    # store used to take as the body and send.
    (tmp_path / "-install").write_bytes(b"not to be sent\n")
    result = vintrel.run("-install", smtp_sink.address, "me@example.org",
                         cwd=tmp_path)
    assert (result.code, result.out) == (
        10, "Error in creating Vintrel key in the registry\n")
    assert smtp_sink.wait_for(1, seconds=1) == []
    assert store.get("SMTP server") == b"old\0"
    assert store.get("Sender") == b"old-sender\0"
