"""The Date line follows the local zone of the run (TZ), with its daylight
saving rule: the Windows build takes the zone from the system's zone query,
the Linux build from the C library."""

import email.utils
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

import pytest

from conftest import program_path

SENDER = "me@example.org"

# Zones without daylight saving are where a daylight bias applied to the
# "no daylight saving" result shows; New York and Sydney are in standard and
# daylight time at opposite seasons, so every run has one of each.
ZONES = [
    ("UTC", "offset invented for UTC"),
    ("America/Phoenix", "daylight bias added in a zone without daylight saving"),
    ("Asia/Kolkata", "half hour lost or daylight bias added"),
    ("America/New_York", "wrong bias for the season north of the equator"),
    ("Australia/Sydney", "wrong bias for the season south of the equator"),
]


def zone_text(offset):
    minutes = int(offset.total_seconds() // 60)
    sign = "-" if minutes < 0 else "+"
    return f"{sign}{abs(minutes) // 60:02d}{abs(minutes) % 60:02d}"


@pytest.mark.parametrize("tz,catches", ZONES, ids=[z[0] for z in ZONES])
def test_date_line_carries_the_local_time_and_zone(vintrel, store, smtp_sink,
                                                   tmp_path, tz, catches):
    store.install(smtp_sink.address, SENDER)
    body = tmp_path / "body.txt"
    body.write_bytes(b"x\n")
    before = datetime.now(ZoneInfo(tz))
    result = vintrel.run(program_path(body), "-t", "a@example.org", "-q",
                         env={"TZ": tz})
    after = datetime.now(ZoneInfo(tz))
    assert (result.code, result.out) == (0, ""), result
    content = smtp_sink.wait_for(1)[0].content
    date = next(line for line in content.split(b"\r\n")
                if line.startswith(b"Date: ")).decode("ascii")
    zone = date.rsplit(" ", 1)[1]
    assert zone in (zone_text(before.utcoffset()),
                    zone_text(after.utcoffset())), f"{date}: {catches}"
    fields = email.utils.parsedate_tz(date[len("Date: "):])
    local = datetime(*fields[:6])
    # Whole seconds: the printed time may lie up to a second before `before`.
    earliest = before.replace(tzinfo=None, microsecond=0)
    latest = after.replace(tzinfo=None) + timedelta(seconds=1)
    assert earliest <= local <= latest, f"{date} is not the local time of {tz}"
    assert date.startswith("Date: " + local.strftime("%a, %d %b %Y ")), date
