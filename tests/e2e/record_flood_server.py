"""A hostile TLS 1.3 server: once the handshake is done it sends no
greeting, only KeyUpdate messages that ask for the client's own (RFC 8446,
section 4.6.3), as fast as it can make them, for a given time. It takes the
client's answers off the socket unread, so that the client does more work
per record than the server, and makes the messages in memory and sends
them in large batches: the client seldom finds the socket empty. Python's
ssl module cannot send a KeyUpdate, so the server drives Debian's libssl3
through ctypes. `received` counts the client's bytes, so that a test can
tell whether it read on."""

import ctypes
import socket
import threading
import time

TLS1_3_VERSION = 0x0304
SSL_CTRL_SET_MIN_PROTO_VERSION = 123
SSL_FILETYPE_PEM = 1
SSL_KEY_UPDATE_REQUESTED = 1


def _library():
    ssl = ctypes.CDLL("libssl.so.3")
    p, i, c = ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p
    for name, result, arguments in [
            ("TLS_server_method", p, []),
            ("SSL_CTX_new", p, [p]),
            ("SSL_CTX_free", None, [p]),
            ("SSL_CTX_ctrl", ctypes.c_long, [p, i, ctypes.c_long, p]),
            ("SSL_CTX_use_certificate_chain_file", i, [p, c]),
            ("SSL_CTX_use_PrivateKey_file", i, [p, c, i]),
            ("SSL_new", p, [p]),
            ("SSL_free", None, [p]),
            ("SSL_set_fd", i, [p, i]),
            ("SSL_accept", i, [p]),
            ("SSL_do_handshake", i, [p]),
            ("SSL_key_update", i, [p, i]),
            ("SSL_set0_wbio", None, [p, p]),
            ("BIO_s_mem", p, []),
            ("BIO_new", p, [p]),
            ("BIO_read", i, [p, p, i]),
            ("BIO_ctrl_pending", ctypes.c_size_t, [p])]:
        function = getattr(ssl, name)
        function.restype = result
        function.argtypes = arguments
    return ssl


class RecordFloodServer:
    """Listens on 127.0.0.1, takes one client with the certificate and key
    in `cert_file` and `key_file`, TLS 1.3 only, and floods it for
    `seconds`. `handshake_done` is set once the handshake is; `sent` is how
    many messages went out, `received` how many bytes came back since."""

    def __init__(self, cert_file, key_file, seconds):
        self._ssl = _library()
        self._context = self._new_context(cert_file, key_file)
        self._seconds = seconds
        self.sent = 0
        self.received = 0
        self.handshake_done = threading.Event()
        self.error = None
        self._stop = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _new_context(self, cert_file, key_file):
        ssl = self._ssl
        context = ssl.SSL_CTX_new(ssl.TLS_server_method())
        ok = (ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION,
                               TLS1_3_VERSION, None) == 1
              and ssl.SSL_CTX_use_certificate_chain_file(
                  context, str(cert_file).encode()) == 1
              and ssl.SSL_CTX_use_PrivateKey_file(
                  context, str(key_file).encode(), SSL_FILETYPE_PEM) == 1)
        assert ok, "the flood server's TLS context could not be set up"
        return context

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=self._seconds + 10)
        self._listener.close()
        self._ssl.SSL_CTX_free(self._context)

    def _serve(self):
        try:
            self._listener.settimeout(30)
            conn, _ = self._listener.accept()
            with conn:
                self._session(conn)
        except Exception as error:  # shown by the test
            self.error = error

    def _session(self, conn):
        ssl = self._ssl
        session = ssl.SSL_new(self._context)
        try:
            ssl.SSL_set_fd(session, conn.fileno())
            if ssl.SSL_accept(session) != 1:
                return
            self.handshake_done.set()
            made = ssl.BIO_new(ssl.BIO_s_mem())
            ssl.SSL_set0_wbio(session, made)
            # A client that stops reading must not hold the thread.
            conn.settimeout(1)
            threading.Thread(target=self._discard, args=(conn,),
                             daemon=True).start()
            self._flood(session, made, conn)
        finally:
            ssl.SSL_free(session)

    def _discard(self, conn):
        """Takes the client's answers off the socket unread, so that its
        sends never wait."""
        while not self._stop.is_set():
            try:
                got = len(conn.recv(65536))
                if not got:
                    return
                self.received += got
            except socket.timeout:
                continue
            except OSError:
                return

    def _make_batch(self, session, made, count):
        ssl = self._ssl
        for _ in range(count):
            # The message is written now, not with the next data.
            if (ssl.SSL_key_update(session, SSL_KEY_UPDATE_REQUESTED) != 1
                    or ssl.SSL_do_handshake(session) != 1):
                break
        size = ssl.BIO_ctrl_pending(made)
        batch = ctypes.create_string_buffer(size)
        got = ssl.BIO_read(made, batch, size)
        return batch.raw[:max(got, 0)]

    def _flood(self, session, made, conn):
        end = time.monotonic() + self._seconds
        while time.monotonic() < end and not self._stop.is_set():
            batch = memoryview(self._make_batch(session, made, 256))
            if not batch:
                return
            while batch and time.monotonic() < end:
                try:
                    batch = batch[conn.send(batch):]
                except socket.timeout:
                    continue
                except OSError:
                    return  # the client has gone
            self.sent += 256
