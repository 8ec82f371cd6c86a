#!/usr/bin/python3
"""A discarding SMTP server with STARTTLS for the benchmark: Debian's
aiosmtpd on 127.0.0.1, TLS required before MAIL. Postfix's smtp-sink,
which the other cases use, has no TLS.

Usage: tls_sink.py PORT CERT KEY. Prints "ready" once it listens; ends on
SIGTERM.
"""

import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller


class Discard:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(Discard(), hostname="127.0.0.1", port=port,
                            tls_context=context, require_starttls=True,
                            decode_data=False, data_size_limit=0)
    controller.start()
    print("ready", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
