#!/usr/bin/python3
"""Latency case: Vintrel against curl over a slow link, 25 ms each way,
to a real Postfix with a plain port, STARTTLS+AUTH submission and implicit
TLS+AUTH. The link is bench/delay_proxy.py on 127.0.0.1, which also counts
the round trips each client waited. One 1 KiB message per run; the modes
and the order inside each pair alternate round by round.

Usage: bench/latency.py [--vintrel PATH] [--runs N] [--delay-ms MS]
(or `bench/run_bench.py --cases latency`). Needs root: Postfix's master
starts as root. Writes BUILD/bench/latency.md and prints it.
"""

import argparse
import datetime
import os
import select
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import run_bench  # noqa: E402
from run_bench import HELO, KIB, SENDER, SUBJECT, Tool, log  # noqa: E402

RECIPIENT = "rcpt@x.example"  # the test Postfix takes mail for x.example
USER = "bench@example.test"
PASSWORD = "bench pass phrase"

# Each mode: its name, the RFC minimum of round trips (and with CHUNKING).
MODES = [
    ("plain", "plain (-esmtp)", 5, 4),
    ("starttls", "STARTTLS+AUTH", 9, 8),
    ("implicit", "implicit TLS+AUTH", 7, 6),
]


class DelayProxy:
    """bench/delay_proxy.py in front of one port, started and stopped by
    its process id; reads the line it prints for each connection."""

    def __init__(self, server_port, delay_ms, work, name):
        self.port = run_bench.free_port()
        self.errors = open(os.path.join(work, "proxy-%s.log" % name), "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(BENCH, "delay_proxy.py"),
             str(self.port), str(server_port), str(delay_ms)],
            stdout=subprocess.PIPE, stderr=self.errors,
            stdin=subprocess.DEVNULL)
        self.pending = b""
        if self.lines(1, 10) != ["ready"]:
            self.stop()
            sys.exit("the delaying proxy did not start")

    def lines(self, count, seconds):
        """Up to `count` lines, waiting at most `seconds` for them."""
        out = []
        deadline = time.monotonic() + seconds
        fd = self.process.stdout.fileno()
        while len(out) < count:
            if b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                out.append(line.decode())
                continue
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            piece = os.read(fd, 4096)
            if not piece:
                break
            self.pending += piece
        return out

    def round_trips(self):
        """The round trips of the connection that just ended and its
        pieces passed on late, or None."""
        lines = self.lines(1, 5)
        if not lines or "round-trips" not in lines[0]:
            return None
        words = lines[0].split()
        return int(words[3]), int(words[9])

    def drain(self):
        self.lines(100, 0)

    def stop(self):
        run_bench.stop_process(self.process, 10)
        self.errors.close()


class LatencyRunner(run_bench.Runner):
    """Each run's figures, and the round trips the proxy counted."""

    def __init__(self, measurer, work):
        super().__init__(measurer, work)
        self.proxy = None

    def run(self, tool, timeout=120):
        self.proxy = tool.proxy
        self.proxy.drain()
        result = super().run(tool, timeout)
        trips = self.proxy.round_trips()
        if result is None or trips is None:
            return None
        return result + trips


def tools(vintrel_path, mode, proxy, body, message, ca_file, pass_file):
    """Vintrel and curl for one mode, both through `proxy`."""
    server = "127.0.0.1:%d" % proxy.port
    vintrel = None
    if vintrel_path:
        argv = [vintrel_path, body, "-t", RECIPIENT, "-s", SUBJECT, "-server",
                server, "-f", SENDER, "-hostname", HELO, "-q"]
        argv += {"plain": ["-esmtp"], "starttls": ["-starttls"],
                 "implicit": ["-tls"]}[mode]
        if mode != "plain":
            argv += ["-auth", USER, "-passfile", pass_file, "-cafile", ca_file]
        vintrel = Tool("Vintrel", argv)
        vintrel.proxy = proxy
    scheme = "smtps" if mode == "implicit" else "smtp"
    argv = ["/usr/bin/curl", "-q", "-sS", "%s://%s/%s" % (scheme, server, HELO),
            "--mail-from", SENDER, "--mail-rcpt", RECIPIENT,
            "--upload-file", message]
    if mode != "plain":
        argv += ["--cacert", ca_file, "--user", USER + ":" + PASSWORD]
    if mode == "starttls":
        argv.append("--ssl-reqd")
    curl = Tool("curl", argv)
    curl.proxy = proxy
    return vintrel, curl


def start_postfix():
    """The end-to-end tests' Postfix with its submission ports, or None."""
    from postfix_server import StrictPostfix, Unavailable
    try:
        # In memory: the queue files' fsync on this disk took up to 80 ms
        # now and then, which is the server's time, not the link's.
        return StrictPostfix(login=(USER, PASSWORD),
                             parent="/dev/shm").start()
    except Unavailable as why:
        log("no Postfix for the latency case: %s" % why)
        return None


def run_latency(vintrel_path, runs, delay_ms, work, body, message, report):
    """Runs the three modes, `runs` pairs each, and adds the table to
    `report` (a run_bench.Report)."""
    measurer = run_bench.build_measurer(work)
    runner = LatencyRunner(measurer, work)
    pass_file = os.path.join(work, "latency.pass")
    with open(os.open(pass_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                      0o600), "w") as f:
        f.write(PASSWORD + "\n")
    postfix = start_postfix()
    if postfix is None:
        report.add("### Latency: not run (no Postfix here)")
        report.add()
        return
    proxies = {}
    try:
        ports = {"plain": postfix.port, "starttls": postfix.submission_port,
                 "implicit": postfix.implicit_port}
        pairs = {}
        for mode, _, _, _ in MODES:
            proxies[mode] = DelayProxy(ports[mode], delay_ms, work, mode)
            pairs[mode] = tools(vintrel_path, mode, proxies[mode], body,
                                message, str(postfix.ca_file), pass_file)
        log("latency, %g ms each way: %d rounds of %s" % (
            delay_ms, runs, ", ".join(m[1] for m in MODES)))
        for mode, (vintrel, curl) in pairs.items():
            for tool in (vintrel, curl):
                if tool and runner.run(tool) is None:
                    log("  %s does not send in mode %s" % (tool.name, mode))
        results = {mode: [] for mode in pairs}
        for i in range(runs):
            for mode, (vintrel, curl) in pairs.items():
                if vintrel is None:
                    results[mode].append((None, runner.run(curl)))
                    continue
                if i % 2 == 0:
                    a, b = runner.run(vintrel), runner.run(curl)
                else:
                    b, a = runner.run(curl), runner.run(vintrel)
                if a is not None and b is not None:
                    results[mode].append((a, b))
            sys.stdout.write(".")
            sys.stdout.flush()
        sys.stdout.write("\n")
    finally:
        for proxy in proxies.values():
            proxy.stop()
        postfix.stop()
    latency_table(report, results, delay_ms)


def trips_text(values):
    if not values:
        return "n/a"
    low, high = min(values), max(values)
    median = statistics.median(values)
    text = "%g" % median
    return text if low == high else "%s (%d–%d)" % (text, low, high)


def latency_table(report, results, delay_ms):
    report.add("### Latency: 1 KiB message, %g ms each way, real Postfix"
               % delay_ms)
    report.add()
    report.add("| mode | pairs | Vintrel wall ms | curl wall ms |"
               " Vintrel/curl wall | Vintrel round trips | curl round trips |"
               " RFC minimum (with CHUNKING) |")
    report.add("|---|---|---|---|---|---|---|---|")
    late = 0
    for mode, title, least, chunked in MODES:
        pairs = results.get(mode, [])
        ours = [a for a, _ in pairs if a]
        theirs = [b for _, b in pairs if b]
        cells = [title, str(len(pairs)),
                 run_bench.spread([r[0] for r in ours], 1000, 0),
                 run_bench.spread([r[0] for r in theirs], 1000, 0)]
        ratio_text, ratio = ("n/a", None)
        if ours:
            ratio_text, ratio = run_bench.ratio_spread(
                [p for p in pairs if p[0] and p[1]], 0)
        cells += [ratio_text, trips_text([r[4] for r in ours]),
                  trips_text([r[4] for r in theirs]),
                  "%d (%d)" % (least, chunked)]
        report.add("| " + " | ".join(cells) + " |")
        late += sum(r[5] for p in pairs for r in p if r)
        if ratio is not None:
            report.target("latency %s wall, Vintrel/curl" % title,
                          "%.2f" % ratio, "≤ 0.60", ratio <= 0.6)
            trips = statistics.median(r[4] for r in ours)
            report.target("latency %s round trips" % title, "%g" % trips,
                          "≤ %d" % (least + 1), trips <= least + 1)
    report.add()
    report.add("Pieces the proxy passed on more than 5 ms late, all runs: %d."
               % late)
    report.add()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--vintrel", help="program to measure "
                        "(default BUILD/vintrel)")
    parser.add_argument("--runs", type=int, default=20,
                        help="pairs in each mode")
    parser.add_argument("--delay-ms", type=float, default=25.0)
    args = parser.parse_args()
    work = os.path.join(os.path.abspath(args.build), "bench")
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    body = run_bench.write_text_once(os.path.join(data, "1k.txt"), KIB)
    message = run_bench.write_text_once(os.path.join(data, "1k.eml"), KIB,
                                        run_bench.message_header())
    vintrel = os.path.abspath(args.vintrel
                              or os.path.join(args.build, "vintrel"))
    load_before = os.getloadavg()
    report = run_bench.Report()
    run_latency(vintrel if os.path.exists(vintrel) else None, args.runs,
                args.delay_ms, work, body, message, report)
    out = ["Run %s UTC on %s, program %s." % (
        datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
        run_bench.machine_text(), vintrel),
        "Load average (1, 5, 15 min) %.2f %.2f %.2f before, "
        "%.2f %.2f %.2f after." % (load_before + os.getloadavg()),
        "curl: %s." % run_bench.version(["/usr/bin/curl", "--version"]), ""]
    out += report.lines
    if report.targets:
        out += ["| target | figure (median) | limit | |", "|---|---|---|---|"]
        out += report.targets + [""]
    text = "\n".join(out)
    with open(os.path.join(work, "latency.md"), "w") as f:
        f.write(text + "\n")
    log("")
    log(text)


if __name__ == "__main__":
    main()
