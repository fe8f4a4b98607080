"""The HTTP/1.x service over loopback: canned refusals, keep-alive, pipelining,
100-continue, graceful closes, peers that vanish."""
import os
import socket
import struct
import threading
import time
import unittest

import harness
from harness import Reader, ServerTest, connect, exchange, read_all

E = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


def seconds_until_closed(s, limit=5.0):
    """Called once the server's half-close has been read: how long until the
    server closes its socket for good.

    The server no longer reads, so each probe byte stays unread on its side;
    closing a socket with unread bytes makes the system answer with a reset,
    which the next probe sees. Returns None if no close comes within `limit`.
    """
    start = time.monotonic()
    s.settimeout(1.0)
    while time.monotonic() - start < limit:
        try:
            s.send(b"x")
        except (ConnectionResetError, BrokenPipeError):
            return time.monotonic() - start
        time.sleep(0.01)
    return None


class HttpServiceTest(ServerTest):
    SITE = {"a.txt": "hello\n", "index.html": "<!doctype html><title>t</title>\n"}

    def test_canned_replies(self):
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n",
             b"HTTP/1.1 400 Bad Request: missing required Host header" + E + b"400 Bad Request: missing required Host header"),
            (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
             b"HTTP/1.1 400 Bad Request: malformed Host header" + E + b"400 Bad Request: malformed Host header"),
            (b"GET / HTTP/2.0\r\nHost: a\r\n\r\n",
             b"HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + E +
             b"505 HTTP Version Not Supported: unsupported protocol version"),
            (b"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
             b"HTTP/1.1 501 Not Implemented" + E + b"Unsupported transfer encoding"),
            (b"GET foo HTTP/1.1\r\nHost: a\r\n\r\n", b"HTTP/1.1 400 Bad Request" + E + b"400 Bad Request"),
            # A TLS ClientHello is a malformed request line once the peer stops.
            (b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" + b"\x00" * 40,
             b"HTTP/1.1 400 Bad Request" + E + b"400 Bad Request"),
            (b"", b""),
        ]
        for request, reply in cases:
            self.assertEqual(exchange(request, half_close=True), reply, request)

    def test_keep_alive_and_pipelining(self):
        s = connect()
        try:
            r = Reader(s)
            for _ in range(3):
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(r.response().body, b"hello\n")
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nHEAD /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                      b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(r.response().body, b"hello\n")
            self.assertEqual(r.response("HEAD").header("Content-Length"), "6")
            opt = r.response()
            self.assertEqual(opt.masked_head(), b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n")
            s.sendall(b"GET /a.txt HTTP/1.0\r\n\r\n")
            self.assertEqual(r.response().body, b"hello\n")
            self.assertTrue(r.closed())
        finally:
            s.close()

    def test_end_of_stream_behind_a_later_request(self):
        # The server reads a kept-alive connection's next request and its end
        # of stream at once; it must still see that end and close, not wait
        # on a connection that will never send again.
        s = connect()
        try:
            r = Reader(s)
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(r.response().body, b"hello\n")
            time.sleep(0.05)  # the server is waiting on the idle connection again
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            self.assertEqual(r.response().body, b"hello\n")
            self.assertTrue(r.closed())
        finally:
            s.close()

    @unittest.skipIf(harness.WINE, "the server's descriptors are counted in /proc")
    def test_peers_that_vanish_behind_their_bytes_are_let_go(self):
        # A reset (or end of stream) that comes in with a peer's last bytes is
        # seen although those bytes leave nothing to read, whatever they were:
        # part of a first head, part of a body, part of a later head.
        def reset(s):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()

        def first(data, closer):
            s = connect()
            s.sendall(data)
            closer(s)

        def later(data, closer):
            s = connect()
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            Reader(s).response()
            time.sleep(0.002)  # the server is waiting on the idle connection again
            s.sendall(data)
            closer(s)

        head = b"GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: "
        body = b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000
        shapes = [(first, head, reset), (first, body, reset), (later, head, reset), (later, body, reset),
                  (later, head, socket.socket.close)]
        descriptors = lambda: len(os.listdir("/proc/%d/fd" % self.server.proc.pid))

        def settled(limit):
            deadline = time.monotonic() + 5
            while descriptors() > limit and time.monotonic() < deadline:
                time.sleep(0.05)
            return descriptors()

        # What the server opens once, on first need, is open before counting
        # (each worker's event loop: enough connections at once reach both),
        # and every connection of this round is closed (a refused head's
        # close waits half a second).
        held = [connect() for _ in range(32)]
        for s in held:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            Reader(s).response()
        for s in held:
            s.close()
        for shape, data, closer in shapes * 2:
            shape(data, closer)
        time.sleep(1)
        base = descriptors()
        for shape, data, closer in shapes * 40:
            shape(data, closer)
        self.assertLessEqual(settled(base), base)

    def test_expectations(self):
        s = connect()
        try:
            s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n")
            r = Reader(s)
            self.assertEqual(r._line(), b"HTTP/1.1 100 Continue")
            self.assertEqual(r._line(), b"")
            s.sendall(b"abc")
            self.assertEqual(r.response().status, 200)
        finally:
            s.close()
        got = exchange(b"GET / HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: "), got)
        self.assertTrue(got.endswith(b"\r\nContent-Length: 0\r\n\r\n"), got)

    # The graceful close: the whole reply, then the end of the stream (the
    # half-close), and the socket itself closed about 500 ms later, so that
    # request bytes the server never read cannot reset the reply away. The
    # lower bound is generous: it tells a real wait from an immediate close.
    def assert_graceful_close(self, s):
        self.assertEqual(s.recv(1), b"")  # the half-close, right after the reply
        waited = seconds_until_closed(s)
        self.assertIsNotNone(waited, "the socket was never closed")
        self.assertGreaterEqual(waited, 0.4)

    def test_too_large_head_half_closes_then_closes(self):
        s = connect()
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            filler = b"X-Filler: " + b"a" * 8000 + b"\r\n"
            try:
                for _ in range(140):
                    s.sendall(filler)
            except (BrokenPipeError, ConnectionResetError):
                pass
            s.settimeout(10)
            data = b""
            while b"\r\n\r\n431" not in data or not data.endswith(b"Too Large"):
                b = s.recv(65536)
                if not b:
                    break
                data += b
            self.assertEqual(data, b"HTTP/1.1 431 Request Header Fields Too Large" + E +
                             b"431 Request Header Fields Too Large")
            self.assert_graceful_close(s)
        finally:
            s.close()

    def test_large_ignored_body_closes_gracefully(self):
        s = connect()
        try:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + b"b" * 300000)
            r = Reader(s)
            resp = r.response()
            self.assertEqual(resp.header("Connection"), "close")
            self.assertEqual(resp.body, b"hello\n")
            self.assertEqual(r.buf, b"")
            s.settimeout(5)
            self.assert_graceful_close(s)
        finally:
            s.close()

    def test_ambiguous_framing_is_answered_then_closed(self):
        s = connect()
        try:
            s.sendall(b"POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
                      b"0\r\n\r\n")
            r = Reader(s)
            self.assertEqual(r.response().body, b"hello\n")
            self.assertTrue(r.closed(timeout=5))
        finally:
            s.close()

    def test_vanishing_peers_do_not_hurt_others(self):
        for data in (b"GET /a.txt HT", b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"):
            s = connect()
            s.sendall(data)
            s.close()
        got = exchange(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(got.endswith(b"hello\n"), got)
        self.assertEqual(self.server.stderr(), b"")


M5 = bytes(range(256)) * (5 * 1024 * 1024 // 256)


class LingeringCloseTest(ServerTest):
    """A connection that ends with request bytes unread must not destroy its
    reply: closing a socket with unread bytes makes the system send a reset,
    which throws away what of the reply is still queued and makes clients drop
    what they already have. Each row sends everything at once, waits a little
    (so that the server has long finished when the client starts reading),
    then reads: the whole reply, then a clean end of the stream."""
    SITE = {"m5.bin": M5, "m2.bin": M5[:2 * 1024 * 1024], "page.html": "<!doctype html><title>p</title>\n"}

    def read_to_end(self, data):
        """Sends `data` and, 0.3 s later, reads to the end of the stream."""
        return self.read_with_late_bytes(data, b"", 0, 0.3, None, 0)

    def assert_whole_reply(self, name, got, reset, body):
        """`got` is one reply whose body is `body`, and the stream ended cleanly."""
        head, _, rest = got.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1."), (name, head[:100]))
        self.assertIn(b"\r\nContent-Length: %d\r\n" % len(body), head + b"\r\n", name)
        self.assertEqual(len(rest), len(body), name)
        self.assertTrue(rest == body, name)
        self.assertFalse(reset, name)

    def test_reply_then_end_of_stream_not_reset(self):
        page = b"<!doctype html><title>p</title>\n"
        extra = b"GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n" + b"z" * 16384
        cases = [
            ("5 MiB reply to a request asking to close, 16 KiB more behind it",
             b"GET /m5.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + extra, M5),
            ("Connection: close with an unread body",
             b"POST /m5.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10000\r\n\r\n" +
             b"b" * 10000, M5),
            ("HTTP/1.0", b"GET /m5.bin HTTP/1.0\r\n\r\n" + extra, M5),
            ("a body longer than what is read before closing, partly sent",
             b"POST /page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4194304\r\n\r\n" +
             b"b" * (192 * 1024), page),
            ("a body too big to drain, on a connection that asked nothing",
             b"POST /page.html HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n" + b"b" * (192 * 1024), page),
        ]
        for name, data, body in cases:
            with self.subTest(name):
                got, reset = self.read_to_end(data)
                self.assert_whole_reply(name, got, reset, body)

    def test_canned_refusal_after_a_partial_body(self):
        # The head is refused; the body behind it is never read as a request.
        got, reset = self.read_to_end(b"POST / HTTP/1.1\r\nHost: a b\r\nContent-Length: 100000\r\n\r\n" +
                                      b"b" * 60000)
        self.assertEqual(got, b"HTTP/1.1 400 Bad Request: malformed Host header" + E +
                         b"400 Bad Request: malformed Host header")
        self.assertFalse(reset)

    def test_bytes_that_come_after_the_request_never_reset_the_reply(self):
        """Rows where more bytes arrive after the server has read the request
        and decided to close: a pipelined request, more of a body, a stray
        byte, while the reply is still being sent or read. The reply arrives
        whole and the stream ends cleanly."""
        page = b"<!doctype html><title>p</title>\n"
        M2 = M5[:2 * 1024 * 1024]
        next_request = b"GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n"
        cases = [
            # name, request, late bytes, when they are sent (s), the reply's body,
            # when reading starts (s), receive buffer, seconds to spread the
            # reading of the reply over
            ("Connection: close, 40 bytes 200 ms later",
             b"GET /m5.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", b"y" * 40, 0.2, M5, 0.3, None, 0),
            ("HTTP/1.0, 40 bytes 200 ms later", b"GET /m5.bin HTTP/1.0\r\n\r\n", b"y" * 40, 0.2, M5, 0.3, None, 0),
            ("a body too big to drain, the rest of it 200 ms later",
             b"POST /m5.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n" + b"b" * 1000,
             b"b" * (192 * 1024), 0.2, M5, 0.3, None, 0),
            ("a pipelined request a few ms behind one that closes",
             b"GET /m5.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", next_request, 0.005, M5, 0,
             None, 0),
            ("HTTP/1.0, a small reply, more bytes 1 ms later", b"GET /page.html HTTP/1.0\r\n\r\n", next_request,
             0.001, page, 0.1, None, 0),
        ]
        # The reader takes 4 s over 2 MiB through a small window, and sends a
        # byte 2.5 s in: long after the server has handed the last byte over,
        # long before the reader has it. The linger's bounds wait for the
        # reply's delivery, which Windows tells (SIO_TCP_INFO) but Wine does
        # not: there they count from the last byte handed over.
        if not harness.WINE:
            cases.append(("a slow reader, a byte 2.5 s in",
                          b"GET /m2.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", b"z", 2.5, M2, 0,
                          8192, 4.0))
        for name, request, late, when, body, read_from, rcvbuf, spread in cases:
            with self.subTest(name):
                got, reset = self.read_with_late_bytes(request, late, when, read_from, rcvbuf, spread)
                self.assert_whole_reply(name, got, reset, body)

    def read_with_late_bytes(self, request, late, when, read_from, rcvbuf, spread):
        """Sends `request`, then `late` after `when` seconds, and from
        `read_from` seconds on reads the reply to the end of the stream, its
        bytes spread over `spread` seconds. Gives what came and whether it
        ended in a reset."""
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(15)
        s.connect((harness.HOST, harness.PORT))
        try:
            # In a thread of its own: a request with a large body may wait
            # for the server to read it.
            sender = threading.Thread(target=lambda: (s.sendall(request), time.sleep(when), s.sendall(late)))
            sender.start()
            time.sleep(read_from)
            got, reset = b"", False
            start = time.monotonic()
            while True:
                try:
                    b = s.recv(65536 if spread else 1 << 20)
                except ConnectionResetError:
                    reset = True
                    break
                if not b:
                    break
                got += b
                if spread:
                    # Behind schedule for 2 MiB in `spread` seconds: wait.
                    due = start + spread * len(got) / (2 * 1024 * 1024)
                    time.sleep(max(0.0, due - time.monotonic()))
            sender.join()
            return got, reset
        finally:
            s.close()

    @unittest.skipIf(harness.WINE, "the descriptors of a Linux process")
    def test_the_peers_end_of_stream_ends_the_linger_at_once(self):
        # The reply asks to close and the client sends nothing more: the server
        # half-closes, waits for the client's end, and lets go once it comes.
        pid = self.server.proc.pid

        def sockets():
            n = 0
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    n += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
                except OSError:
                    pass
            return n

        s = connect()
        try:
            s.sendall(b"GET /page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            r = Reader(s)
            self.assertEqual(r.response().body, b"<!doctype html><title>p</title>\n")
            self.assertEqual(s.recv(1), b"")
            waiting = sockets()
            s.shutdown(socket.SHUT_WR)
            end = time.monotonic() + 0.3
            while sockets() >= waiting and time.monotonic() < end:
                time.sleep(0.01)
            self.assertEqual(sockets(), waiting - 1)
        finally:
            s.close()


@unittest.skipIf(harness.WINE, "descriptor limits are set with setrlimit")
class ScarcityTest(unittest.TestCase):
    def test_running_out_of_descriptors_is_logged_and_survived(self):
        import resource
        # Low enough that a few dozen connections exhaust the process's
        # descriptors (the server raises its soft limit to the hard one).
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))
        with harness.Server({"a.txt": "hello\n"}, preexec=limit) as server:
            held = []
            deadline = time.monotonic() + 10
            while b"retrying in 10ms" not in server.stderr() and time.monotonic() < deadline:
                s = connect()
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                held.append(s)
                time.sleep(0.01)
            log = server.stderr()
            # A connection that got in before the descriptors ran out may have
            # logged a file it could not open first.
            self.assertRegex(log, rb"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: accept tcp 127\.0\.0\.1:8080: "
                                  rb"Too many open files; retrying in 5ms\n")
            self.assertIn(b"; retrying in 10ms\n", log)
            # Every connection that got in was served.
            served = 0
            for s in held:
                s.settimeout(0.2)
                try:
                    if s.recv(4096).startswith(b"HTTP/1.1 200 OK"):
                        served += 1
                except socket.timeout:
                    pass
            self.assertGreater(served, 0)
            for s in held:
                s.close()
            # With descriptors free again the server serves as before.
            got = exchange(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertTrue(got.endswith(b"hello\n"), got)
            self.assertIsNone(server.proc.poll())
