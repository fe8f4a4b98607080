"""Malformed and smuggling-style requests: each gets the exact refusal, or is
answered and then the connection is closed where RFC 9112 section 6.1 wants
it, and nothing after a refused or ambiguous message is read as a request."""
import socket
import time

from harness import Reader, ServerTest, connect, exchange, read_all

E = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
BAD = b"HTTP/1.1 400 Bad Request" + E + b"400 Bad Request"
NOT_IMPL = b"HTTP/1.1 501 Not Implemented" + E + b"Unsupported transfer encoding"
TOO_LARGE = b"HTTP/1.1 431 Request Header Fields Too Large" + E + b"431 Request Header Fields Too Large"
BUDGET = 1_052_672


def detailed(code, phrase, detail):
    status = b"%d %s: %s" % (code, phrase, detail)
    return b"HTTP/1.1 " + status + E + status


VERSION = detailed(505, b"HTTP Version Not Supported", b"unsupported protocol version")
BAD_NAME = detailed(400, b"Bad Request", b"invalid header name")
BAD_HOST = detailed(400, b"Bad Request", b"malformed Host header")
NO_HOST = detailed(400, b"Bad Request", b"missing required Host header")

# A request that must never be answered: it hides inside a refused or
# ambiguous message, so answering it would mean the framing was misread.
SMUGGLED = b"GET /secret.txt HTTP/1.1\r\nHost: h\r\n\r\n"


class Refusals(ServerTest):
    SITE = {"index.html": "hi\n", "secret.txt": "SECRET\n"}

    def test_canned_refusals(self):
        cases = [
            # request line
            (b"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b" GET / HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET /\r\nHost: h\r\n\r\n", BAD),
            (b"GET / HTTP/1.1 x\r\nHost: h\r\n\r\n", BAD),
            (b"G@T / HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET / http/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET / HTTP/1.10\r\nHost: h\r\n\r\n", BAD),
            (b"GET / HTTP/2.0\r\nHost: h\r\n\r\n", VERSION),
            (b"GET / HTTP/0.9\r\nHost: h\r\n\r\n", VERSION),
            (b"GET foo HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET /a\x7fb HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET /a\x00b HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET /\rx HTTP/1.1\r\nHost: h\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\rHost: h\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\n\r\n", NO_HOST),
            # fields: bare CR, NUL, obs-fold at the start, names, Host
            (b"GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\rX-B: 2\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x00b\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\nHost: h\r\nX-\x00A: 1\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\n Host: h\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\nHost: h\r\n: empty\r\n\r\n", BAD),
            (b"GET / HTTP/1.1\r\nHost: h\r\nX-Test : 1\r\n\r\n", BAD_NAME),
            (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", BAD_HOST),
            (b"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", BAD),
            # Content-Length: conflicting, signed, lists, too large
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", BAD),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 5\r\n\r\nhello", BAD),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\nhello", BAD),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", BAD),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x5\r\n\r\nhello", BAD),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", BAD),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", BAD),
            # Transfer-Encoding other than one "chunked" on HTTP/1.1
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", NOT_IMPL),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", NOT_IMPL),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", NOT_IMPL),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", NOT_IMPL),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  xchunked\r\n\r\n", NOT_IMPL),
        ]
        for request, reply in cases:
            with self.subTest(request=request):
                # The smuggled request after the refused one must get nothing.
                self.assertEqual(exchange(request + SMUGGLED), reply)

    def test_tls_hello_and_peer_closing_mid_head(self):
        hello = bytes.fromhex("160301009d010000990303") + bytes(32) + b"\x00\x00\x02\x13\x01\x01\x00"
        self.assertEqual(exchange(hello, half_close=True), BAD)
        self.assertEqual(exchange(b"GET / HTTP/1.1\r\nHost: h\r\n", half_close=True), BAD)
        self.assertEqual(exchange(b"", half_close=True), b"")

    def test_head_budget(self):
        def head_of(total):
            start = b"GET / HTTP/1.1\r\nHost: h\r\nX-Pad: "
            return start + b"a" * (total - len(start) - 4) + b"\r\n\r\n"

        # Exactly the budget is read and served; one byte more never completes.
        s = connect(timeout=30)
        try:
            s.sendall(head_of(BUDGET))
            self.assertEqual(Reader(s).response().status, 200)
        finally:
            s.close()
        s = connect(timeout=30)
        try:
            try:
                s.sendall(head_of(BUDGET + 1) + SMUGGLED)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.assertEqual(read_all(s, 30), TOO_LARGE)
        finally:
            s.close()

    def _answered_then_closed(self, request, status=b"HTTP/1.1 200 OK", connection=b"close"):
        s = connect()
        try:
            s.sendall(request + SMUGGLED)
            r = Reader(s)
            resp = r.response()
            self.assertEqual(resp.status_line, status)
            got = resp.header("Connection")
            self.assertEqual(got.encode() if got is not None else None, connection)
            self.assertNotIn(b"SECRET", resp.body)
            self.assertTrue(r.closed(5), "connection stays open after %r" % request)
        finally:
            s.close()

    def test_ambiguous_framing_is_answered_then_closed(self):
        # Content-Length beside chunked (RFC 9112 section 6.1): chunked wins,
        # the reply says close and the connection ends.
        self._answered_then_closed(
            b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        self._answered_then_closed(
            b"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n")
        # HTTP/1.0 with Transfer-Encoding closes even when it asks for keep-alive.
        for extra in (b"", b"Connection: keep-alive\r\n"):
            with self.subTest(extra=extra):
                self._answered_then_closed(
                    b"POST / HTTP/1.0\r\n" + extra + b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello",
                    status=b"HTTP/1.0 200 OK", connection=None)

    def test_bad_chunked_bodies_end_the_connection(self):
        # The body cannot be framed, so nothing after it may be read as a request.
        bodies = [
            b"FFFFFFFFFFFFFFFFF\r\n",            # size beyond 64 bits
            b"10000000000000000\r\n",            # 17 digits
            b"\r\n",                              # no digits
            b"-5\r\n",
            b"5\x00\r\nhello\r\n0\r\n\r\n",     # NUL after the size
            b"5;a\x00b\r\nhello\r\n0\r\n\r\n",  # NUL in an extension
            b"5;a\x01=b\r\nhello\r\n0\r\n\r\n",  # control byte in an extension
            b"5\r\nhelloXX0\r\n\r\n",            # data not followed by CR LF
        ]
        for body in bodies:
            with self.subTest(body=body):
                self._answered_then_closed(
                    b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body)

    def test_framed_bodies_are_not_requests(self):
        # A body that looks like a request is drained, not served; the real
        # next request on the connection is.
        for framing, body in (
                (b"Content-Length: %d\r\n" % len(SMUGGLED), SMUGGLED),
                (b"Transfer-Encoding: chunked\r\n", b"%x\r\n" % len(SMUGGLED) + SMUGGLED + b"\r\n0\r\n\r\n"),
                (b"Transfer-Encoding: chunked\r\n", b"3;ext=\"a b\"\r\nabc\r\n0\r\nTrailer: x\r\n\r\n")):
            with self.subTest(framing=framing):
                s = connect()
                try:
                    s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\n" + framing + b"\r\n" + body +
                              b"GET /index.html/ HTTP/1.1\r\nHost: h\r\n\r\n")
                    r = Reader(s)
                    self.assertEqual(r.response().status, 200)
                    second = r.response()
                    self.assertEqual(second.status, 301)
                    self.assertEqual(second.header("Location"), "../index.html")
                finally:
                    s.close()

    def test_obs_fold_is_joined(self):
        # A folded Host (RFC 9112 section 5.2) is one value with its
        # whitespace dropped, so it is well-formed.
        s = connect()
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost:\r\n 127.0.0.1\r\nX-A: one\r\n\ttwo\r\n\r\n")
            r = Reader(s)
            self.assertEqual(r.response().status, 200)
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nConnection:\r\n close\r\n\r\n")
            self.assertEqual(r.response().header("Connection"), "close")
            self.assertTrue(r.closed(5))
        finally:
            s.close()

    def test_server_still_serves(self):
        # Run last by name order: after every refusal above, a plain request works.
        time.sleep(0.1)
        s = connect()
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertEqual(Reader(s).response().body, b"hi\n")
        finally:
            s.close()
