#!/usr/bin/python3
"""Whole-program benchmark: Vintrel against the mail senders users would
pick instead (curl, msmtp, swaks, Python's smtplib), all sending to one
local smtp-sink, run pair by pair (Vintrel, peer, peer, Vintrel, ...). The
STARTTLS case pits Vintrel against curl --ssl-reqd on an aiosmtpd server
with STARTTLS, each trusting the system's store as it does by default. The
latency case (bench/latency.py) sends through a proxy that delays every
piece of data, to a real Postfix.

Usage: bench/run_bench.py [--build DIR] [--quick] [--cases LIST] ...
Writes the tables to DIR/bench/results.md and prints them.
"""

import argparse
import datetime
import os
import platform
import random
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SENDER = "me@example.org"
RECIPIENT = "rcpt@example.org"
SUBJECT = "bench"
HELO = "bench.local"
LINE = b"The quick brown fox jumps over the lazy dog; pack my box with five d"
KIB = 1024
MIB = 1024 * 1024

PY_SENDER = (
    "import smtplib, sys\n"
    "data = open(sys.argv[3], 'rb').read()\n"
    "s = smtplib.SMTP(sys.argv[1], int(sys.argv[2]),"
    " local_hostname=sys.argv[4])\n"
    "s.sendmail(sys.argv[5], [sys.argv[6]], data)\n"
    "s.quit()\n")


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- set-up

def fetch_sink(work):
    """Unpacks Postfix's smtp-sink from the Debian package into work/postfix
    (the mail server itself is not installed). Returns the program path."""
    root = os.path.join(work, "postfix")
    sink = os.path.join(root, "usr", "sbin", "smtp-sink")
    if os.path.exists(sink):
        return sink
    download = os.path.join(work, "download")
    os.makedirs(download, exist_ok=True)
    for attempt in range(2):
        result = subprocess.run(["apt-get", "download", "postfix"],
                                cwd=download, capture_output=True, text=True)
        if result.returncode == 0:
            break
        if attempt == 0 and os.geteuid() == 0:
            subprocess.run(["apt-get", "update", "-q"], capture_output=True)
            continue
        sys.exit("cannot download postfix: " + result.stderr.strip())
    debs = [f for f in os.listdir(download) if f.startswith("postfix_")]
    subprocess.run(["dpkg", "-x", os.path.join(download, sorted(debs)[-1]),
                    root], check=True)
    return sink


def build_measurer(work):
    """Builds the small static program that runs and measures one command."""
    source = os.path.join(ROOT, "bench", "run_measured.cpp")
    program = os.path.join(work, "run_measured")
    if (os.path.exists(program)
            and os.path.getmtime(program) >= os.path.getmtime(source)):
        return program
    subprocess.run(["g++", "-std=c++17", "-O2", "-Wall", "-Wextra", "-static",
                    "-o", program, source], check=True)
    return program


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]



def stop_process(process, seconds):
    """Ends a process this script started: SIGTERM, then SIGKILL when it
    has not ended within `seconds`."""
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()

class Sink:
    """One smtp-sink on 127.0.0.1, started and stopped by its process id."""

    def __init__(self, program, work):
        self.port = free_port()
        env = dict(os.environ)
        env["LD_LIBRARY_PATH"] = os.path.join(work, "postfix", "usr", "lib",
                                              "postfix")
        argv = [program]
        if os.geteuid() == 0:
            argv += ["-u", "nobody"]
        argv += ["-4", "-h", "sink.local", "127.0.0.1:%d" % self.port, "256"]
        self.log = open(os.path.join(work, "sink.log"), "wb")
        self.process = subprocess.Popen(argv, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit("smtp-sink ended at start; see sink.log")
            try:
                with socket.create_connection(("127.0.0.1", self.port), 1):
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("smtp-sink did not start listening")

    def stop(self):
        stop_process(self.process, 5)
        self.log.close()


# ------------------------------------------------------------------ data

def message_header():
    date = datetime.datetime.now(datetime.timezone.utc)
    return ("Date: %s\r\nFrom: %s\r\nSubject: %s\r\nTo: %s\r\n"
            "X-Mailer: bench\r\n\r\n" % (
                date.strftime("%a, %d %b %Y %H:%M:%S +0000"), SENDER, SUBJECT,
                RECIPIENT)).encode()


def write_once(path, make):
    if not os.path.exists(path):
        data = make()
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return path


def write_text_once(path, size, header=b""):
    """The header, then `size` bytes of lines of 68 characters with CR LF,
    the last cut short and ended with CR LF; written a piece at a time, so
    that the 1 GiB body is never held whole."""
    if os.path.exists(path):
        return path
    line = LINE + b"\r\n"
    piece = line * (8 * MIB // len(line))
    left = size - 2
    with open(path + ".tmp", "wb") as f:
        f.write(header)
        while left > 0:
            part = piece[:left]
            f.write(part)
            left -= len(part)
        f.write(b"\r\n")
    os.replace(path + ".tmp", path)
    return path


def encoded_size(kind, path):
    """Size of the encoded text Vintrel builds for the body, with CR LF line
    ends: a close estimate from Python's own encoders."""
    import binascii
    with open(path, "rb") as f:
        data = f.read()
    if kind == "-base64":
        lines = (len(data) + 56) // 57
        return len(data) // 3 * 4 + (4 if len(data) % 3 else 0) + 2 * lines
    if kind == "-uuencode":
        total = 0
        for start in range(0, len(data), 45):
            total += len(binascii.b2a_uu(data[start:start + 45])) + 1
        return total + 64
    if kind == "-mime":
        total = 0
        for start in range(0, len(data), 1 << 20):
            chunk = binascii.b2a_qp(data[start:start + (1 << 20)])
            total += len(chunk) + chunk.count(b"\n")
        return total
    return len(data)


# ----------------------------------------------------------------- tools

class Tool:
    def __init__(self, name, argv, stdin="/dev/null", env=None):
        self.name = name
        self.argv = argv
        self.stdin = stdin
        self.env = env or {}


def vintrel_tool(program, port, body, flag=None):
    argv = [program, body, "-t", RECIPIENT, "-s", SUBJECT, "-server",
            "127.0.0.1:%d" % port, "-f", SENDER, "-hostname", HELO, "-q"]
    if flag:
        argv.append(flag)
    return Tool("Vintrel" + (" " + flag if flag else ""), argv)


def peer_tools(port, message):
    curl = Tool("curl", [
        "/usr/bin/curl", "-q", "-sS", "smtp://127.0.0.1:%d/%s" % (port, HELO),
        "--mail-from", SENDER, "--mail-rcpt", RECIPIENT,
        "--upload-file", message])
    msmtp = Tool("msmtp", [
        "/usr/bin/msmtp", "--host=127.0.0.1", "--port=%d" % port,
        "--domain=" + HELO, "--auth=off", "--tls=off", "--from=" + SENDER,
        RECIPIENT], stdin=message)
    swaks = Tool("swaks", [
        "/usr/bin/swaks", "--server", "127.0.0.1", "--port", str(port),
        "--helo", HELO, "--from", SENDER, "--to", RECIPIENT,
        "--data", "@" + message, "--silent", "2"])
    smtplib = Tool("smtplib", [
        "/usr/bin/python3", "-c", PY_SENDER, "127.0.0.1", str(port), message,
        HELO, SENDER, RECIPIENT])
    return [curl, msmtp, swaks, smtplib]


# ------------------------------------------------------------------ TLS

def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_trust(work):
    """A CA and a certificate for localhost signed by it; the system's
    store with that CA added, once as a hashed directory (what Vintrel
    reads) and once as one bundle file (what curl reads). Returns (cert,
    key, directory, bundle)."""
    folder = os.path.join(work, "tls")
    cert = os.path.join(folder, "server.pem")
    key = os.path.join(folder, "server.key")
    store = os.path.join(folder, "store")
    bundle = os.path.join(folder, "bundle.pem")
    if os.path.exists(bundle):
        return cert, key, store, bundle
    os.makedirs(store, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
            "-out", ca, "-days", "30", "-subj", "/CN=bench CA")
    csr = os.path.join(folder, "server.csr")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
            csr, "-subj", "/CN=localhost")
    extensions = os.path.join(folder, "san.cnf")
    with open(extensions, "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
            "-CAcreateserial", "-out", cert, "-days", "30", "-extfile",
            extensions)
    system = "/etc/ssl/certs"
    for name in os.listdir(system):
        if name.endswith(".pem"):
            os.symlink(os.path.join(system, name), os.path.join(store, name))
    os.symlink(ca, os.path.join(store, "bench-ca.pem"))
    openssl("rehash", store)
    with open(bundle + ".tmp", "wb") as out:
        for part in (os.path.join(system, "ca-certificates.crt"), ca):
            with open(part, "rb") as f:
                out.write(f.read())
    os.replace(bundle + ".tmp", bundle)
    return cert, key, store, bundle


class TlsSink:
    """bench/tls_sink.py on 127.0.0.1, started and stopped by its id."""

    def __init__(self, cert, key, work):
        self.port = free_port()
        self.log = open(os.path.join(work, "tls-sink.log"), "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ROOT, "bench", "tls_sink.py"),
             str(self.port), cert, key],
            stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL)
        if self.process.stdout.readline().strip() != b"ready":
            self.stop()
            sys.exit("the TLS sink did not start; see tls-sink.log")

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


def starttls_tools(vintrel_path, port, body, message, store, bundle):
    """Vintrel and curl over STARTTLS to localhost, each with the system's
    store as it reads it by default (plus the bench CA)."""
    vintrel = None
    if vintrel_path:
        vintrel = vintrel_tool(vintrel_path, port, body, "-starttls")
        vintrel.argv[vintrel.argv.index("-server") + 1] = "localhost:%d" % port
        vintrel.env = {"SSL_CERT_DIR": store}
    curl = Tool("curl --ssl-reqd", [
        "/usr/bin/curl", "-q", "-sS", "--ssl-reqd", "--cacert", bundle,
        "smtp://localhost:%d/%s" % (port, HELO), "--mail-from", SENDER,
        "--mail-rcpt", RECIPIENT, "--upload-file", message])
    return vintrel, curl


# ------------------------------------------------------------- measuring

def process_cpu(pid):
    """User plus system CPU seconds of a running process, from /proc."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Runner:
    def __init__(self, measurer, work):
        self.sink_pid = None
        self.measurer = measurer
        self.output = os.path.join(work, "last-run.out")
        # No HOME with a config file of its own for any peer.
        self.env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"),
                    "LANG": "C"}
        os.makedirs(self.env["HOME"], exist_ok=True)

    def run(self, tool, timeout=900):
        """Runs the tool once; returns (wall s, cpu s, rss KiB, sink cpu s)
        or None."""
        argv = [self.measurer, tool.stdin, self.output, "--"] + tool.argv
        sink_before = process_cpu(self.sink_pid) if self.sink_pid else 0.0
        process = subprocess.Popen(argv, stdout=subprocess.PIPE,
                                   env=dict(self.env, **tool.env),
                                   start_new_session=True)
        try:
            out, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            log("  %s: no end within %d s" % (tool.name, timeout))
            return None
        fields = out.decode(errors="replace").split()
        if process.returncode != 0 or len(fields) != 5:
            log("  %s: measuring failed: %s" % (tool.name, out.decode()))
            return None
        wall, user, system, rss, status = (int(x) for x in fields)
        if status != 0:
            with open(self.output, "rb") as f:
                said = f.read(400).decode(errors="replace").strip()
            log("  %s: exit code %d %s" % (tool.name, status, said))
            return None
        sink = (process_cpu(self.sink_pid) - sink_before
                if self.sink_pid else 0.0)
        return wall / 1e6, (user + system) / 1e6, rss, sink

    def burst(self, tool, count, parallel):
        """Runs the tool `count` times, `parallel` at a time, as a busy web
        server's scripts would. Returns (wall s, total cpu s) or None."""
        devnull = os.open("/dev/null", os.O_RDWR)
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0),
                   (os.POSIX_SPAWN_DUP2, devnull, 1),
                   (os.POSIX_SPAWN_DUP2, devnull, 2)]
        running = set()
        started = failed = 0
        cpu = 0.0
        begin = time.monotonic()
        try:
            while started < count or running:
                while started < count and len(running) < parallel:
                    running.add(os.posix_spawn(tool.argv[0], tool.argv,
                                               self.env,
                                               file_actions=actions))
                    started += 1
                pid, status, usage = os.wait4(-1, 0)
                if pid in running:
                    running.discard(pid)
                    cpu += usage.ru_utime + usage.ru_stime
                    failed += os.waitstatus_to_exitcode(status) != 0
        finally:
            os.close(devnull)
        wall = time.monotonic() - begin
        if failed:
            log("  %s: %d of %d runs failed" % (tool.name, failed, count))
            return None
        return wall, cpu


def works(runner, tool):
    return runner.run(tool, timeout=60) is not None


def run_pairs(runner, vintrel, peers, pairs):
    """Vintrel and each peer in turn, pair by pair. The order inside a pair
    alternates (A B, B A, A B, ...), so that each program follows itself
    and the other equally often: on this machine a run that comes right
    after another process's run can be several milliseconds faster or
    slower than one that follows its own kind. Returns, for each peer, the
    list of (Vintrel run, peer run) pairs."""
    paired = {}
    for peer in peers:
        if vintrel:
            runner.run(vintrel)
        runner.run(peer)
        paired[peer.name] = []
        for i in range(pairs):
            if vintrel is None:
                a, b = None, runner.run(peer)
            elif i % 2 == 0:
                a = runner.run(vintrel)
                b = runner.run(peer)
            else:
                b = runner.run(peer)
                a = runner.run(vintrel)
            if b is not None and (vintrel is None or a is not None):
                paired[peer.name].append((a, b))
        sys.stdout.write("%s " % peer.name)
        sys.stdout.flush()
    sys.stdout.write("\n")
    return paired


def run_alone(runner, tool, count):
    runner.run(tool)
    runs = []
    for _ in range(count):
        result = runner.run(tool)
        if result is not None:
            runs.append(result)
    return runs


# ------------------------------------------------------------- reporting

def spread(values, scale=1.0, digits=1):
    if not values:
        return "n/a"
    values = [v * scale for v in values]
    form = "%%.%df" % digits
    return (form + " (" + form + "–" + form + ")") % (
        statistics.median(values), min(values), max(values))


def ratio_spread(pairs, index):
    ratios = [a[index] / b[index] for a, b in pairs if b[index] > 0]
    if not ratios:
        return "n/a", None
    return spread(ratios, digits=2), statistics.median(ratios)


def digits_for(values):
    """Enough decimals for millisecond figures of fast runs."""
    if not values:
        return 0
    median = statistics.median(values)
    return 2 if median < 0.02 else 1 if median < 1 else 0


class Report:
    def __init__(self):
        self.lines = []
        self.targets = []
        self.flat_rss = None

    def sink_line(self, paired):
        """The sink's own CPU per run, for each sender: when it is near the
        wall time, the sink limits the throughput, not the sender."""
        cells = []
        ours = [a for runs in paired.values() for a, _ in runs if a]
        if ours:
            cells.append("Vintrel %.0f ms" % (
                1000 * statistics.median(r[3] for r in ours)))
        for name, runs in paired.items():
            cells.append("%s %.0f ms" % (
                name, 1000 * statistics.median(b[3] for _, b in runs)))
        self.add("smtp-sink's CPU per run (median): " + ", ".join(cells) + ".")
        self.add()

    def add(self, text=""):
        self.lines.append(text)

    def case_table(self, title, size, paired, vintrel_name):
        self.add("### " + title)
        self.add()
        self.add("| program | runs | wall ms | CPU ms (user+sys) | peak RSS MiB"
                 " | MiB/s | Vintrel/peer wall | Vintrel/peer CPU |"
                 " Vintrel/peer RSS |")
        self.add("|---|---|---|---|---|---|---|---|---|")
        ours = [a for runs in paired.values() for a, _ in runs if a]
        if ours:
            self.row(vintrel_name, ours, size, None)
        ratios = {}
        for name, runs in paired.items():
            ratios[name] = self.row(name, [b for _, b in runs], size,
                                    runs if ours else None)
        self.add()
        return ratios

    def row(self, name, runs, size, pairs):
        walls = [r[0] for r in runs]
        cpus = [r[1] for r in runs]
        rss = [r[2] / 1024 for r in runs]
        wd = digits_for(walls)
        rate = "–"
        if walls and size >= MIB:
            rate = "%.0f" % (size / MIB / statistics.median(walls))
        cells = [name, str(len(runs)), spread(walls, 1000, wd),
                 spread(cpus, 1000, digits_for(cpus)), spread(rss), rate]
        medians = None
        if pairs:
            wall_text, wall_ratio = ratio_spread(pairs, 0)
            cpu_text, cpu_ratio = ratio_spread(pairs, 1)
            rss_text, _ = ratio_spread(pairs, 2)
            cells += [wall_text, cpu_text, rss_text]
            medians = (wall_ratio, cpu_ratio)
        else:
            cells += ["", "", ""]
        self.add("| " + " | ".join(cells) + " |")
        return medians

    def alone_table(self, title, rows, limits):
        self.add("### " + title)
        self.add()
        self.add("| program | runs | wall ms | CPU ms (user+sys) | peak RSS MiB"
                 " | body MiB/s | memory limit MiB |")
        self.add("|---|---|---|---|---|---|---|")
        for name, runs, size in rows:
            walls = [r[0] for r in runs]
            rate = ("%.0f" % (size / MIB / statistics.median(walls))
                    if walls else "n/a")
            self.add("| %s | %d | %s | %s | %s | %s | %.0f |" % (
                name, len(runs), spread(walls, 1000, 0),
                spread([r[1] for r in runs], 1000, 0),
                spread([r[2] / 1024 for r in runs]), rate,
                limits[name] / MIB))
        self.add()

    def target(self, what, figure, limit, met):
        self.targets.append("| %s | %s | %s | %s |" % (
            what, figure, limit, "met" if met else "**missed**"))


# ------------------------------------------------------------------ main

CASES = ["1k", "10m", "100m", "1g", "encoded", "burst", "starttls",
         "latency"]


def machine_text():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores, Linux %s, %.0f GiB memory" % (
        model, os.cpu_count(), platform.release(),
        os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30)


def version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True).stdout
    except OSError:
        return "missing"
    if not out.strip():
        return "?"
    words = out.split()
    return " ".join([w for w in words if w != "version"][:2])


def wait_for_quiet(limit_seconds, threshold):
    deadline = time.monotonic() + limit_seconds
    while os.getloadavg()[0] > threshold and time.monotonic() < deadline:
        time.sleep(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--vintrel", help="program to measure "
                        "(default BUILD/vintrel)")
    parser.add_argument("--cases", default=",".join(CASES),
                        help="comma-separated: " + ",".join(CASES))
    parser.add_argument("--peers", default="curl,msmtp,swaks,smtplib")
    parser.add_argument("--small-runs", type=int, default=25)
    parser.add_argument("--big-runs", type=int, default=5)
    parser.add_argument("--huge-runs", type=int, default=3,
                        help="pairs for the 1 GiB case")
    parser.add_argument("--burst-runs", type=int, default=3,
                        help="rounds of the burst, each program in turn")
    parser.add_argument("--burst-count", type=int, default=1000)
    parser.add_argument("--latency-runs", type=int, default=20,
                        help="pairs in each mode of the latency case")
    parser.add_argument("--delay-ms", type=float, default=25.0,
                        help="the latency case's delay each way")
    parser.add_argument("--quick", action="store_true",
                        help="few runs, for trying the harness")
    parser.add_argument("--wait-quiet", type=int, default=0, metavar="S",
                        help="wait up to S seconds for the load to drop")
    args = parser.parse_args()
    if args.quick:
        args.small_runs, args.big_runs, args.huge_runs = 5, 1, 1
        args.burst_runs, args.burst_count = 1, 200
        args.latency_runs = 3
    cases = args.cases.split(",")

    work = os.path.join(os.path.abspath(args.build), "bench")
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    measurer = build_measurer(work)
    sink_program = fetch_sink(work)
    runner = Runner(measurer, work)

    log("preparing the bodies and messages in " + data)
    header = message_header()
    sizes = {"1k": KIB, "10m": 10 * MIB, "100m": 100 * MIB, "1g": 1024 * MIB}
    bodies, messages = {}, {}
    for name in sizes:
        # The 1 KiB body also serves the check that Vintrel delivers, and
        # the burst.
        if (name in cases or name == "1k"
                or (name == "100m" and "starttls" in cases)):
            bodies[name] = write_text_once(os.path.join(data, name + ".txt"),
                                           sizes[name])
            messages[name] = write_text_once(
                os.path.join(data, name + ".eml"), sizes[name], header)
    if "encoded" in cases:
        bodies["random"] = write_once(
            os.path.join(data, "100m.random"),
            lambda: random.Random(8).randbytes(100 * MIB))

    wait_for_quiet(args.wait_quiet, 0.5)
    load_before = os.getloadavg()
    sink = Sink(sink_program, work)
    runner.sink_pid = sink.process.pid
    report = Report()
    try:
        vintrel_path = os.path.abspath(
            args.vintrel or os.path.join(args.build, "vintrel"))
        vintrel_ok = os.path.exists(vintrel_path) and works(
            runner, vintrel_tool(vintrel_path, sink.port, bodies["1k"]))
        if not vintrel_ok:
            log("Vintrel missing or not sending (%s): peers only"
                % vintrel_path)
        run_cases(args, cases, runner, sink, vintrel_path if vintrel_ok
                  else None, bodies, messages, report)
    finally:
        sink.stop()
    load_after = os.getloadavg()

    out = []
    out.append("Run %s on %s." % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), machine_text()))
    out.append("Load average (1, 5, 15 min) %.2f %.2f %.2f before, "
               "%.2f %.2f %.2f after." % (load_before + load_after))
    out.append("Peers: %s, %s, %s, Python %s smtplib; sink: Postfix's"
               " smtp-sink." % (
        version(["/usr/bin/curl", "--version"]),
        version(["/usr/bin/msmtp", "--version"]),
        version(["/usr/bin/swaks", "--version"]),
        platform.python_version()))
    out.append("")
    out += report.lines
    if report.targets:
        out.append("### Targets")
        out.append("")
        out.append("| target | figure (median) | limit | |")
        out.append("|---|---|---|---|")
        out += report.targets
        out.append("")
    text = "\n".join(out)
    with open(os.path.join(work, "results.md"), "w") as f:
        f.write(text + "\n")
    log("")
    log(text)


def run_cases(args, cases, runner, sink, vintrel_path, bodies, messages,
              report):
    wanted = args.peers.split(",")
    titles = {"1k": "1 KiB text message", "10m": "10 MiB text message",
              "100m": "100 MiB text message",
              "1g": "1 GiB text message (curl only)"}
    plain_cpu = {}
    for case in ("1k", "10m", "100m", "1g"):
        if case not in cases:
            continue
        pairs = args.small_runs if case == "1k" else args.big_runs
        peers = [p for p in peer_tools(sink.port, messages[case])
                 if p.name in wanted]
        if case == "1g":
            pairs = args.huge_runs
            peers = [p for p in peers if p.name == "curl"]
        vintrel = (vintrel_tool(vintrel_path, sink.port, bodies[case])
                   if vintrel_path else None)
        log("%s: %d pairs against %s" % (titles[case], pairs,
                                         ", ".join(p.name for p in peers)))
        paired = run_pairs(runner, vintrel, peers, pairs)
        size = os.path.getsize(messages[case])
        ratios = report.case_table(titles[case], size, paired, "Vintrel")
        ours = [a for runs in paired.values() for a, _ in runs if a]
        if ours:
            plain_cpu[case] = statistics.median(r[1] for r in ours)
        if case != "1k":
            report.sink_line(paired)
        if vintrel_path and "curl" in ratios and ratios["curl"]:
            check_targets(report, case, ratios["curl"], paired)
    if "starttls" in cases:
        run_starttls(args, runner, vintrel_path, bodies, messages, report)
    if "encoded" in cases and vintrel_path:
        rows, limits = [], {}
        for flag in ("-base64", "-mime", "-uuencode"):
            tool = vintrel_tool(vintrel_path, sink.port, bodies["random"],
                                flag)
            log("100 MiB random body, Vintrel %s: %d runs" % (
                flag, args.big_runs))
            runs = run_alone(runner, tool, args.big_runs)
            body_size = os.path.getsize(bodies["random"])
            limit = 8 * MIB
            limits[tool.name] = limit
            rows.append((tool.name, runs, body_size))
            if runs:
                rss = statistics.median(r[2] for r in runs) * KIB
                report.target("peak memory, 100 MiB random %s" % flag,
                              "%.1f MiB" % (rss / MIB),
                              "≤ %.0f MiB" % (limit / MIB), rss <= limit)
                cpu = statistics.median(r[1] for r in runs)
                if flag != "-mime" and "100m" in plain_cpu:
                    ratio = cpu / plain_cpu["100m"]
                    report.target("CPU, 100 MiB random %s / 100 MiB text"
                                  % flag, "%.2f" % ratio, "≤ 1.50",
                                  ratio <= 1.5)
        report.alone_table("100 MiB random body, encoded (Vintrel only)",
                           rows, limits)
    if "latency" in cases:
        import latency
        work = os.path.join(os.path.abspath(args.build), "bench")
        latency.run_latency(vintrel_path, args.latency_runs, args.delay_ms,
                            work, bodies["1k"], messages["1k"], report)
    if "burst" in cases and vintrel_path and "curl" in wanted:
        run_burst_case(args, runner, sink, vintrel_path, bodies, messages,
                       report)


def run_burst_case(args, runner, sink, vintrel_path, bodies, messages,
                   report):
    """1,000 messages of 1 KiB, 8 callers at a time, Vintrel and curl in
    turn, `burst_runs` rounds."""
    vintrel = vintrel_tool(vintrel_path, sink.port, bodies["1k"])
    curl = [p for p in peer_tools(sink.port, messages["1k"])
            if p.name == "curl"][0]
    count, parallel = args.burst_count, 8
    log("burst: %d messages of 1 KiB, %d at a time, %d rounds" % (
        count, parallel, args.burst_runs))
    pairs = []
    for i in range(args.burst_runs):
        order = [vintrel, curl] if i % 2 == 0 else [curl, vintrel]
        results = {}
        for tool in order:
            results[tool.name] = runner.burst(tool, count, parallel)
        if all(results.values()):
            pairs.append((results["Vintrel"], results["curl"]))
    report.add("### Burst: %d messages of 1 KiB, %d callers at a time"
               % (count, parallel))
    report.add()
    report.add("| program | rounds | total wall s | total CPU s (user+sys)"
               " | messages/s | Vintrel/curl wall | Vintrel/curl CPU |")
    report.add("|---|---|---|---|---|---|---|")
    if not pairs:
        report.add("| (no complete round) | | | | | | |")
        report.add()
        return
    wall_ratios = [a[0] / b[0] for a, b in pairs]
    cpu_ratios = [a[1] / b[1] for a, b in pairs]
    for name, index in (("Vintrel", 0), ("curl", 1)):
        walls = [p[index][0] for p in pairs]
        cpus = [p[index][1] for p in pairs]
        cells = [name, str(len(pairs)), spread(walls, 1, 2),
                 spread(cpus, 1, 2),
                 "%.0f" % (count / statistics.median(walls))]
        cells += ([spread(wall_ratios, digits=2), spread(cpu_ratios, digits=2)]
                  if index == 0 else ["", ""])
        report.add("| " + " | ".join(cells) + " |")
    report.add()
    wall_ratio = statistics.median(wall_ratios)
    cpu_ratio = statistics.median(cpu_ratios)
    report.target("burst total wall, Vintrel/curl", "%.2f" % wall_ratio,
                  "≤ 0.30", wall_ratio <= 0.3)
    report.target("burst total CPU, Vintrel/curl", "%.2f" % cpu_ratio,
                  "≤ 0.30", cpu_ratio <= 0.3)


def run_starttls(args, runner, vintrel_path, bodies, messages, report):
    work = os.path.join(os.path.abspath(args.build), "bench")
    cert, key, store, bundle = make_trust(work)
    sink = TlsSink(cert, key, work)
    try:
        for case, pairs in (("1k", args.small_runs), ("100m", args.big_runs)):
            vintrel, curl = starttls_tools(vintrel_path, sink.port,
                                           bodies[case], messages[case],
                                           store, bundle)
            title = "%s text message over STARTTLS" % {
                "1k": "1 KiB", "100m": "100 MiB"}[case]
            log("%s: %d pairs against curl --ssl-reqd" % (title, pairs))
            paired = run_pairs(runner, vintrel, [curl], pairs)
            ratios = report.case_table(title, os.path.getsize(messages[case]),
                                       paired, "Vintrel -starttls")
            wall, cpu = ratios.get(curl.name) or (None, None)
            if vintrel is None or cpu is None:
                continue
            if case == "1k":
                report.target("1 KiB STARTTLS wall, Vintrel/curl",
                              "%.2f" % wall, "≤ 0.50", wall <= 0.5)
                report.target("1 KiB STARTTLS CPU, Vintrel/curl",
                              "%.2f" % cpu, "≤ 0.50", cpu <= 0.5)
            else:
                report.target("100 MiB STARTTLS CPU, Vintrel/curl",
                              "%.2f" % cpu, "≤ 1.00", cpu <= 1.0)
    finally:
        sink.stop()


def check_targets(report, case, curl_ratios, paired):
    wall_ratio, cpu_ratio = curl_ratios
    runs = paired.get("curl", [])
    rss_ratio = statistics.median(a[2] / b[2] for a, b in runs)
    ours = [a for pairs in paired.values() for a, _ in pairs if a]
    rss = statistics.median(r[2] for r in ours) * KIB
    if case == "1k":
        report.target("1 KiB wall, Vintrel/curl", "%.2f" % wall_ratio,
                      "≤ 0.20", wall_ratio <= 0.2)
        report.target("1 KiB CPU, Vintrel/curl", "%.2f" % cpu_ratio,
                      "≤ 0.15", cpu_ratio <= 0.15)
    if case == "100m":
        report.target("100 MiB CPU, Vintrel/curl", "%.2f" % cpu_ratio,
                      "≤ 0.50", cpu_ratio <= 0.5)
        report.target("100 MiB wall, Vintrel/curl", "%.2f" % wall_ratio,
                      "≤ 1.00", wall_ratio <= 1.0)
        report.target("100 MiB peak RSS, Vintrel/curl", "%.2f" % rss_ratio,
                      "≤ 0.50", rss_ratio <= 0.5)
        report.flat_rss = rss
    if case == "1g":
        report.target("1 GiB CPU, Vintrel/curl", "%.2f" % cpu_ratio,
                      "≤ 0.50", cpu_ratio <= 0.5)
        if report.flat_rss:
            report.target("1 GiB peak RSS against 100 MiB's",
                          "%.1f MiB against %.1f MiB" % (
                              rss / MIB, report.flat_rss / MIB),
                          "the same", rss <= report.flat_rss + 0.5 * MIB)


if __name__ == "__main__":
    main()
