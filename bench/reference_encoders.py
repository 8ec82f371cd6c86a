#!/usr/bin/python3
"""Times the encoder benchmark and the reference encoders on the same bytes.

Usage: bench/reference_encoders.py BUILD_DIR [--runs N]

Runs BUILD_DIR/encoder_bench (configured with -DVINTREL_BENCH=ON), which
writes its two 64 MiB inputs into a temporary folder, then times Python's
binascii/base64/quopri and coreutils base64 on those same files, and prints
one table in MB/s (10^6 bytes of input per second). Each reference figure is
the best of N runs (default 5).
"""

import base64
import binascii
import os
import quopri
import subprocess
import sys
import tempfile
import time


def best_rate(size, work, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return size / best / 1e6


def uu_lines(data):
    # b2a_uu takes at most 45 bytes a call, so a body is encoded line by line.
    b2a = binascii.b2a_uu
    return b"".join(b2a(data[i:i + 45], backtick=True)
                    for i in range(0, len(data), 45))


def coreutils_base64(path, extra):
    def work():
        with open(os.devnull, "wb") as sink:
            subprocess.run(["base64", *extra, path], stdout=sink, check=True)
    return work


def reference_rows(folder, runs):
    rows = []
    for kind, name in (("random", "random.bin"), ("text", "text.txt")):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)
        cases = [
            ("base64", "binascii.b2a_base64 (one line)",
             lambda: binascii.b2a_base64(data)),
            ("base64", "base64.encodebytes (76-column lines)",
             lambda: base64.encodebytes(data)),
            ("base64", "coreutils base64 (76-column lines)",
             coreutils_base64(path, [])),
            ("base64", "coreutils base64 -w 0 (one line)",
             coreutils_base64(path, ["-w", "0"])),
            ("quoted-printable", "binascii.b2a_qp",
             lambda: binascii.b2a_qp(data)),
            ("quoted-printable", "quopri.encodestring",
             lambda: quopri.encodestring(data)),
            ("uuencode", "binascii.b2a_uu, 45-byte lines",
             lambda: uu_lines(data)),
        ]
        for encoder, what, work in cases:
            rows.append((encoder, what, kind, best_rate(size, work, runs)))
    return rows


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    runs = 5
    if len(sys.argv) == 4 and sys.argv[2] == "--runs":
        runs = int(sys.argv[3])
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-") as folder:
        env = dict(os.environ, VINTREL_BENCH_DATA=folder)
        subprocess.run([os.path.join(build, "encoder_bench"),
                        "--benchmark_repetitions=3",
                        "--benchmark_report_aggregates_only=true"],
                       env=env, check=True)
        print()
        print("%-18s %-38s %-7s %10s" % ("encoder", "reference", "input",
                                         "MB/s"))
        for encoder, what, kind, rate in reference_rows(folder, runs):
            print("%-18s %-38s %-7s %10.1f" % (encoder, what, kind, rate))
    return 0


if __name__ == "__main__":
    sys.exit(main())
