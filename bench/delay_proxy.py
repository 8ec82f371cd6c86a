#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that makes loopback look like a slow link: it
holds every piece of data it reads for DELAY milliseconds before passing it
on, in each direction, keeping the order. Opening the connection to the
server is held for one and a half round trips (SYN, SYN-ACK, ACK), so the
server's greeting reaches the client when it would over the link.

For every connection it prints one line when both sides have closed:

    connection N round-trips R up U down D late L

R counts the round trips the client waited: one for the connection itself,
then one each time data from the server reaches the client after the
client last sent (a turn of direction). U and D are the bytes each way; L
counts the pieces passed on more than 5 ms after their time (the proxy did
not get the processor in time), which a sound measurement keeps near 0.

Usage: delay_proxy.py LISTEN_PORT SERVER_PORT [DELAY_MS]
Prints "ready" once it listens; ends on SIGTERM. With DELAY_PROXY_TRACE
set in the environment, it writes each piece's times and size to standard
error.
"""

import asyncio
import collections
import os
import signal
import sys

HOST = "127.0.0.1"
PIECE = 65536
LATE = 0.005
TRACE = bool(os.environ.get("DELAY_PROXY_TRACE"))


class Link:
    """One client connection and its connection to the server."""

    def __init__(self, number, delay):
        self.number = number
        self.delay = delay
        self.round_trips = 1  # the connection's own handshake
        self.client_spoke_last = True  # the greeting is waited for
        self.bytes = {"up": 0, "down": 0}
        self.late = 0
        self.start = asyncio.get_running_loop().time()

    def trace(self, what, direction, size):
        if TRACE:
            now = asyncio.get_running_loop().time() - self.start
            print("%d %8.1f ms %s %-4s %d" % (self.number, now * 1000, what,
                                              direction, size),
                  file=sys.stderr, flush=True)

    def client_sent(self):
        self.client_spoke_last = True

    def server_data_delivered(self):
        if self.client_spoke_last:
            self.round_trips += 1
            self.client_spoke_last = False


async def carry(reader, writer, link, direction, ready=None):
    """Reads pieces from `reader` and writes each to `writer` (a callable
    that returns the writer) `delay` seconds after it arrived, in order,
    and passes the end of the stream on the same way. `ready`, a future,
    holds the first write until the connection to the server exists."""
    loop = asyncio.get_running_loop()
    held = collections.deque()
    arrived = asyncio.Event()

    async def deliver():
        if ready is not None:
            await ready
        # Pieces held for the connection to the server are due once it
        # exists.
        opened = loop.time()
        out = writer()
        while True:
            while not held:
                arrived.clear()
                await arrived.wait()
            due, piece = held.popleft()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if loop.time() - max(due, opened) > LATE:
                link.late += 1
            if piece is None:
                if out.can_write_eof():
                    out.write_eof()
                return
            out.write(piece)
            link.trace("sent", direction, len(piece))
            if direction == "down":
                link.server_data_delivered()
            await out.drain()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            piece = await reader.read(PIECE)
            now = loop.time()
            link.trace("read", direction, len(piece))
            if piece:
                link.bytes[direction] += len(piece)
                if direction == "up":
                    link.client_sent()
            held.append((now + link.delay, piece or None))
            arrived.set()
            if not piece:
                break
        await sender
    except (ConnectionError, OSError):
        pass
    finally:
        sender.cancel()


class Proxy:
    def __init__(self, server_port, delay):
        self.server_port = server_port
        self.delay = delay
        self.count = 0

    async def handle(self, client_reader, client_writer):
        self.count += 1
        link = Link(self.count, self.delay)
        ready = asyncio.get_running_loop().create_future()
        server = {}
        up = asyncio.ensure_future(carry(
            client_reader, lambda: server["writer"], link, "up", ready))
        try:
            # SYN, SYN-ACK and the ACK that reaches the server.
            await asyncio.sleep(3 * self.delay)
            server["reader"], server["writer"] = await asyncio.open_connection(
                HOST, self.server_port)
            ready.set_result(True)
            await asyncio.gather(up, carry(server["reader"],
                                           lambda: client_writer, link,
                                           "down"))
        except (ConnectionError, OSError) as error:
            print("connection %d failed: %s" % (link.number, error),
                  file=sys.stderr, flush=True)
        finally:
            up.cancel()
            for writer in (client_writer, server.get("writer")):
                if writer is not None:
                    writer.close()
        print("connection %d round-trips %d up %d down %d late %d" % (
            link.number, link.round_trips, link.bytes["up"],
            link.bytes["down"], link.late), flush=True)


async def main(listen_port, server_port, delay):
    proxy = Proxy(server_port, delay)
    listener = await asyncio.start_server(proxy.handle, HOST, listen_port)
    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(
        signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    print("ready", flush=True)
    async with listener:
        await stop


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: delay_proxy.py LISTEN_PORT SERVER_PORT [DELAY_MS]")
    milliseconds = float(sys.argv[3]) if len(sys.argv) == 4 else 25.0
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]),
                     milliseconds / 1000))
