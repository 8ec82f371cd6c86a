"""A scripted SMTP server on 127.0.0.1 for fault cases.

It speaks just enough SMTP to drive a client through one session and lets a
test choose, for each step, the reply or a fault: close the connection, go
silent, or stop reading. Every byte received is recorded, so tests compare
the wire byte for byte.

Steps are named "greeting", "HELO" (or "EHLO"), "STARTTLS", "MAIL", "RCPT1",
"RCPT2", ... (the k-th RCPT), "DATA", "text" (the message text, judged after
the end-of-data line) and "QUIT". A step's action is a bytes reply, or one of CLOSE, SILENT,
STOP_READING; "text" also takes ("close_after", n) to close after n bytes of
message text, and ("call_after", n, function) to call the function once
after n bytes of message text and read on. A client that closes in the
middle of the text leaves what arrived of it in `text`.

With `pipelined=True` the server answers MAIL only once the DATA line (or
QUIT) has arrived behind it, and the text only once QUIT has: a client that
waits for each reply before its next command stalls there.
"""

import socket
import threading

CLOSE = "close"
SILENT = "silent"
STOP_READING = "stop-reading"

DEFAULT_REPLIES = {
    "greeting": b"220 scripted ESMTP ready\r\n",
    "HELO": b"250 scripted\r\n",
    "EHLO": b"250 scripted\r\n",
    "STARTTLS": b"454 4.7.0 TLS not available\r\n",
    "MAIL": b"250 sender ok\r\n",
    "RCPT": b"250 recipient ok\r\n",
    "DATA": b"354 go ahead\r\n",
    "text": b"250 queued\r\n",
    "QUIT": b"221 bye\r\n",
}


class ScriptedServer:
    def __init__(self, port=0, pipelined=False, **steps):
        """Listens on `port`, or on a free one when 0."""
        self.steps = steps
        self.pipelined = pipelined
        self.received = bytearray()
        self.text = bytearray()        # the message text as it arrived
        self.commands = []             # command lines, without CR LF
        self.connections = 0
        self.peers = []                # the client's address of each one
        self.client_closed = threading.Event()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(4)
        # Set here, not in the thread: a test that stops the server before
        # the thread first runs has closed the listener by then.
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._listener.close()
        self._thread.join(timeout=5)

    def action(self, step, default_key=None):
        if step in self.steps:
            return self.steps[step]
        return DEFAULT_REPLIES[default_key or step]

    # --- the session -------------------------------------------------------

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, peer = self._listener.accept()
            except OSError:
                continue
            self.connections += 1
            self.peers.append(peer[0])
            with conn:
                conn.settimeout(0.2)
                try:
                    self._session(conn)
                except _Ended:
                    pass
            self.client_closed.set()

    def _recv(self, conn):
        while not self._stop.is_set():
            try:
                data = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                raise _Ended()
            if not data:
                raise _Ended()
            self.received += data
            return data
        raise _Ended()

    def _wait_for_close(self, conn):
        """Silent: read and record until the client closes."""
        while True:
            self._recv(conn)

    def _act(self, conn, action):
        if action == CLOSE or (isinstance(action, tuple)
                               and action[0] == "close_after"):
            raise _Ended()
        if isinstance(action, tuple):
            action = DEFAULT_REPLIES["text"]
        if action == SILENT:
            self._wait_for_close(conn)
        if action == STOP_READING:
            while not self._stop.is_set():
                self._stop.wait(0.2)
            raise _Ended()
        conn.sendall(action)

    def _session(self, conn):
        self._act(conn, self.action("greeting"))
        pending = bytearray()
        rcpt_count = 0
        while True:
            while b"\n" not in pending:
                pending += self._recv(conn)
            line, _, rest = bytes(pending).partition(b"\n")
            pending = bytearray(rest)
            command = line.rstrip(b"\r").decode("latin-1")
            self.commands.append(command)
            verb = command.split(" ")[0].split(":")[0].upper()
            if self.pipelined and verb == "MAIL":
                pending = self._await_line(conn, pending, (b"DATA", b"QUIT"))
            if verb == "RCPT":
                rcpt_count += 1
                self._act(conn, self.action(f"RCPT{rcpt_count}", "RCPT"))
            elif verb == "DATA":
                action = self.action("DATA")
                self._act(conn, action)
                if isinstance(action, bytes) and action.startswith(b"354"):
                    pending = self._read_text(conn, pending)
                    if self.pipelined:
                        pending = self._await_line(conn, pending, (b"QUIT",))
                    self._act(conn, self.action("text"))
            elif verb in ("HELO", "EHLO", "STARTTLS", "MAIL", "QUIT"):
                self._act(conn, self.action(verb))
            else:
                self._act(conn, b"500 unknown command\r\n")

    def _await_line(self, conn, pending, verbs):
        """Reads on until a line starting with one of `verbs` is pending."""
        while not any(line.upper().startswith(verb)
                      for line in bytes(pending).split(b"\r\n")[:-1]
                      for verb in verbs):
            pending += self._recv(conn)
        return pending

    def _read_text(self, conn, pending):
        """Reads the message text up to and including the end-of-data line."""
        action = self.steps.get("text")
        close_after = call_after = None
        if isinstance(action, tuple) and action[0] == "close_after":
            close_after = action[1]
        elif isinstance(action, tuple) and action[0] == "call_after":
            call_after = action[1]
        buffer = bytearray(pending)
        while True:
            if close_after is not None and len(buffer) >= close_after:
                self.text = buffer[:close_after]
                raise _Ended()
            if call_after is not None and len(buffer) >= call_after:
                call_after = None
                action[2]()
            if action == STOP_READING:
                self._act(conn, STOP_READING)
            if buffer.startswith(b".\r\n"):
                end = 0
            else:
                end = buffer.find(b"\r\n.\r\n")
                end = end + 2 if end >= 0 else -1
            if end >= 0:
                self.text = buffer[:end]
                return bytearray(buffer[end + 3:])
            try:
                buffer += self._recv(conn)
            except _Ended:
                self.text = buffer
                raise


class _Ended(Exception):
    pass
