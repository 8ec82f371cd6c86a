"""Helpers of the end-to-end tests: the stored defaults and a real SMTP
server (Debian's python3-aiosmtpd) on 127.0.0.1."""

import socket
import threading
from pathlib import Path

KEY_PATH = ("SOFTWARE", "Ferrant", "Vintrel")
SERVER_VALUE = "SMTP server"
SENDER_VALUE = "Sender"

# The network wait the program uses (seconds), and a shorter one that the
# tests of silent and stalled servers set, so that they end in seconds.
NETWORK_WAIT_SECONDS = 30
SHORT_WAIT_SECONDS = 2
SHORT_WAIT = {"VINTREL_TEST_WAIT_MS": str(SHORT_WAIT_SECONDS * 1000)}


class PosixStore:
    """The store of the Linux build: one file per value under
    $VINTREL_REGISTRY/SOFTWARE/Ferrant/Vintrel/, the text and its NUL."""

    def __init__(self, root):
        self.root = Path(root)
        self.key = self.root.joinpath(*KEY_PATH)

    def environment(self):
        return {"VINTREL_REGISTRY": str(self.root)}

    def clear(self):
        if self.key.exists():
            for item in self.key.iterdir():
                item.unlink()
            self.key.rmdir()

    def set(self, name, data):
        self.key.mkdir(parents=True, exist_ok=True)
        (self.key / name).write_bytes(data)

    def get(self, name):
        path = self.key / name
        return path.read_bytes() if path.exists() else None

    def install(self, server, sender):
        self.set(SERVER_VALUE, server.encode("latin-1") + b"\0")
        self.set(SENDER_VALUE, sender.encode("latin-1") + b"\0")


class Store:
    @staticmethod
    def for_platform(platform, root):
        if platform == "linux":
            return PosixStore(root)
        from wine_store import WineStore
        return WineStore()


def free_port(host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def ipv6_loopback_works():
    try:
        free_port("::1")
    except OSError:
        return False
    return True


class SmtpSink:
    """A real SMTP server that keeps every message it accepts, on `host`
    (a loopback address, IPv4 or IPv6)."""

    def __init__(self, host="127.0.0.1", **server_options):
        # What the server offers: decode_data=True withholds 8BITMIME,
        # data_size_limit sets SIZE (0: none), enable_SMTPUTF8 offers it.
        self.server_options = {"decode_data": False, **server_options}
        self.messages = []
        self.recipients = []  # every RCPT it accepted, delivered or not
        self.host = host
        self.port = None
        self._controller = None

    @property
    def address(self):
        """The server as -server takes it: an IPv6 address in brackets."""
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    def start(self):
        from aiosmtpd.controller import Controller

        sink = self

        class Handler:
            async def handle_RCPT(self, server, session, envelope, address,
                                  options):
                sink.recipients.append(address)
                envelope.rcpt_tos.append(address)
                return "250 OK"

            async def handle_DATA(self, server, session, envelope):
                sink.messages.append(envelope)
                return "250 OK"

        for _ in range(5):
            self.port = free_port(self.host)
            # decode_data False keeps the body as the bytes that arrived
            # (with True, original_content keeps them).
            controller = Controller(Handler(), hostname=self.host,
                                    port=self.port, **self.server_options)
            try:
                controller.start()
            except Exception:  # the port was taken in between: try another
                continue
            self._controller = controller
            return
        raise RuntimeError("cannot start the SMTP server")

    def stop(self):
        if self._controller is not None:
            self._controller.stop()

    def wait_for(self, count=1, seconds=10):
        """The messages, once `count` have arrived."""
        event = threading.Event()
        for _ in range(int(seconds * 20)):
            if len(self.messages) >= count:
                break
            event.wait(0.05)
        return self.messages
