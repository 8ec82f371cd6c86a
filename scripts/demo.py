#!/usr/bin/python3
"""make demo: starts a local SMTP server (python3-aiosmtpd) on a free port of
127.0.0.1, sends a sample message with the built program, shows what
arrived, and stops the server."""

import os
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_support import SmtpSink  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vintrel")

BODY = """Hello from Vintrel.

This message was composed and sent by one run of the program:
the header block, this body, and one SMTP session to a local server.
.A line that starts with a dot arrives intact.
"""


def main():
    sink = SmtpSink()
    sink.start()
    try:
        with tempfile.TemporaryDirectory() as work:
            body = os.path.join(work, "message.txt")
            with open(body, "w") as f:
                f.write(BODY)
            command = [PROGRAM, body, "-t", "you@example.org",
                       "-s", "Vintrel demo", "-server", sink.address,
                       "-f", "demo@example.org"]
            print("$ " + shlex.join(command[:1] + ["message.txt"] + command[2:]))
            print("(no defaults are stored for the demo, so the program says it"
                  " cannot read them and uses -server and -f)")
            env = dict(os.environ, VINTREL_REGISTRY=os.path.join(work, "registry"))
            completed = subprocess.run(command, env=env)
            print(f"exit code: {completed.returncode}")
            messages = sink.wait_for(1, seconds=5)
        if not messages:
            print("no message arrived")
            return 1
        envelope = messages[0]
        print(f"\nThe server received, from {envelope.mail_from} "
              f"to {', '.join(envelope.rcpt_tos)}:\n")
        sys.stdout.write(envelope.content.decode("latin-1").replace("\r\n", "\n"))
        return completed.returncode
    finally:
        sink.stop()


if __name__ == "__main__":
    sys.exit(main())
