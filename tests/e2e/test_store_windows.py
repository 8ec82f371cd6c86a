"""The Windows store: a registry key that may be read but not written."""

import pytest

from conftest import PLATFORM

pytestmark = pytest.mark.skipif(PLATFORM != "windows", reason="Windows store")


def test_key_without_write_access_is_reported_and_keeps_values(vintrel, store):
    store.install("old", "old-sender")
    store.deny_write()
    result = vintrel.run("-install", "srv", "me")
    # The failed store ends -install without its success line; the parse then
    # tests "-install" as the body file.
    assert result.out.startswith("Error in creating Vintrel key in the registry\n")
    assert result.code == 2
    assert result.out.endswith("-install does not exist\n")
    assert store.get("SMTP server") == b"old\0"
    assert store.get("Sender") == b"old-sender\0"
