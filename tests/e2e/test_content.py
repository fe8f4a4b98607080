"""File replies: Last-Modified, conditional requests, byte ranges, multipart
bodies and HEAD, checked byte for byte against the real binary."""
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

import harness
from harness import Reader, Server, ServerTest, connect, get

TEXT = "text/plain; charset=utf-8"
FILE_TIME = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT
AT = "Sun, 06 Nov 1994 08:49:37 GMT"
BEFORE = "Sun, 06 Nov 1994 08:49:36 GMT"
THOUSAND = bytes(ord("a") + i % 26 for i in range(1000))


def set_mtime(root, rel, seconds, nanos=0):
    os.utime(os.path.join(root, *rel.split("/")), ns=(seconds * 10**9 + nanos,) * 2)


def request(sock, path, method="GET", headers=None):
    h = {"Host": "127.0.0.1:8080"}
    h.update(headers or {})
    text = "%s %s HTTP/1.1\r\n" % (method, path) + "".join("%s: %s\r\n" % kv for kv in h.items()) + "\r\n"
    sock.sendall(text.encode("latin-1"))


def parse_multipart(resp):
    """The parts of a multipart/byteranges body, checking its framing exactly."""
    m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", resp.header("Content-Type"))
    assert m, resp.header("Content-Type")
    b = m.group(1).encode()
    body = resp.body
    assert body.startswith(b"--" + b + b"\r\n"), body[:80]
    assert body.endswith(b"\r\n--" + b + b"--\r\n"), body[-80:]
    inner = body[len(b) + 4:-(len(b) + 8)]
    parts = []
    for chunk in inner.split(b"\r\n--" + b + b"\r\n"):
        head, _, data = chunk.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        assert lines[0].startswith(b"Content-Range: ") and lines[1].startswith(b"Content-Type: "), head
        assert len(lines) == 2, head
        parts.append((lines[0][15:].decode(), lines[1][14:].decode(), data))
    return parts


class ContentTest(ServerTest):
    SITE = {
        "ten": b"0123456789",
        "thousand": THOUSAND,
        "empty": b"",
        "page.HTML": "<p>x</p>\n",
        "dot.": "plain text\n",
        "sub/index.html": "<p>index</p>\n",
        "epoch": b"old file",
        "fraction": b"subsecond",
    }

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.SITE)
        pub = cls.server.public
        for rel in cls.SITE:
            set_mtime(pub, rel, FILE_TIME)
        set_mtime(pub, "epoch", 0)
        set_mtime(pub, "fraction", FILE_TIME, 750000000)
        cls.server.start()

    def test_whole_file_head_exact(self):
        r = get("/ten")
        self.assertEqual(r.masked_head(),
                         b"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\n"
                         b"Content-Type: text/plain; charset=utf-8\r\nLast-Modified: " + AT.encode() +
                         b"\r\nDate: <date>\r\nConnection: close\r\n\r\n")
        self.assertEqual(r.body, b"0123456789")

    def test_content_types(self):
        cases = [("/page.HTML", "text/html; charset=utf-8"), ("/ten", TEXT), ("/empty", TEXT),
                 ("/sub/", "text/html; charset=utf-8")]
        if not harness.WINE:  # Windows drops a name's trailing dot
            cases.append(("/dot.", TEXT))
        for path, ctype in cases:
            with self.subTest(path=path):
                r = get(path)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.header("Content-Type"), ctype)
        r = get("/empty")
        self.assertEqual((r.header("Content-Length"), r.body), ("0", b""))

    def test_conditional_fields(self):
        # (method, request fields, status, body)
        cases = [
            ("GET", {"If-Modified-Since": AT}, 304, b""),
            ("GET", {"If-Modified-Since": "Sunday, 06-Nov-94 08:49:37 GMT"}, 304, b""),
            ("GET", {"If-Modified-Since": "Sun Nov  6 08:49:37 1994"}, 304, b""),
            ("GET", {"If-Modified-Since": BEFORE}, 200, b"0123456789"),
            ("GET", {"If-Modified-Since": "garbage"}, 200, b"0123456789"),
            ("POST", {"If-Modified-Since": AT}, 200, b"0123456789"),
            ("GET", {"If-None-Match": '"x"', "If-Modified-Since": AT}, 200, b"0123456789"),
            ("GET", {"If-None-Match": "*"}, 304, b""),
            ("DELETE", {"If-None-Match": "*"}, 412, b""),
            ("GET", {"If-Match": "*"}, 200, b"0123456789"),
            ("GET", {"If-Match": '"x"'}, 412, b""),
            ("GET", {"If-Match": " , ,"}, 412, b""),
            ("GET", {"If-Match": 'bad, *'}, 412, b""),
            ("GET", {"If-Match": '"x", *'}, 200, b"0123456789"),
            ("PUT", {"If-Unmodified-Since": BEFORE}, 412, b""),
            ("PUT", {"If-Unmodified-Since": AT}, 200, b"0123456789"),
        ]
        for method, fields, status, body in cases:
            with self.subTest(method=method, fields=fields):
                r = get("/ten", method=method, headers=fields)
                self.assertEqual(r.status, status)
                self.assertEqual(r.body, body)
                self.assertEqual(r.header("Last-Modified"), AT)
                if status == 304:
                    self.assertIsNone(r.header("Content-Type"))
                    self.assertIsNone(r.header("Content-Length"))

    def test_unknown_and_subsecond_times(self):
        r = get("/epoch", headers={"If-Modified-Since": AT, "If-Unmodified-Since": "Thu, 01 Jan 1970 00:00:00 GMT"})
        self.assertEqual((r.status, r.header("Last-Modified")), (200, None))
        r = get("/fraction", headers={"If-Modified-Since": AT})
        self.assertEqual(r.status, 304)
        r = get("/fraction", headers={"If-Modified-Since": BEFORE})
        self.assertEqual((r.status, r.body), (200, b"subsecond"))

    def test_single_ranges_and_errors(self):
        # (Range, extra fields, status, Content-Range, body)
        cases = [
            ("bytes=0-0", {}, 206, "bytes 0-0/10", b"0"),
            ("bytes=-3", {}, 206, "bytes 7-9/10", b"789"),
            ("bytes=5-", {}, 206, "bytes 5-9/10", b"56789"),
            ("bytes=5-100", {}, 206, "bytes 5-9/10", b"56789"),
            ("bytes=-100", {}, 206, "bytes 0-9/10", b"0123456789"),
            ("bytes=10-20,0-1", {}, 206, "bytes 0-1/10", b"01"),
            ("bytes=", {}, 200, None, b"0123456789"),
            ("bytes=0-4,0-4,0-4", {}, 200, None, b"0123456789"),
            ("bytes=0-1", {"If-Range": AT}, 206, "bytes 0-1/10", b"01"),
            ("bytes=0-1", {"If-Range": BEFORE}, 200, None, b"0123456789"),
            ("bytes=0-1", {"If-Range": '"tag"'}, 200, None, b"0123456789"),
            ("bytes=10-20", {}, 416, "bytes */10", b"invalid range: failed to overlap\n"),
            ("bytes=-0", {}, 416, "bytes */10", b"invalid range: failed to overlap\n"),
            ("bytes=abc", {}, 416, None, b"invalid range\n"),
            ("Bytes=0-1", {}, 416, None, b"invalid range\n"),
            ("bytes=0-1,x", {}, 416, None, b"invalid range\n"),
            ("bytes=0-99999999999999999999", {}, 416, None, b"invalid range\n"),
        ]
        for value, extra, status, content_range, body in cases:
            with self.subTest(range=value, extra=extra):
                fields = {"Range": value}
                fields.update(extra)
                r = get("/ten", headers=fields)
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("Content-Range"), content_range)
                self.assertEqual(r.body, body)
                if status == 416:
                    self.assertIsNone(r.header("Last-Modified"))
                    self.assertIsNone(r.header("Accept-Ranges"))
                else:
                    self.assertEqual(r.header("Accept-Ranges"), "bytes")
                    self.assertEqual(r.header("Content-Length"), str(len(body)))
        r = get("/ten", method="POST", headers={"Range": "bytes=0-1", "If-Range": '"tag"'})
        self.assertEqual((r.status, r.body), (206, b"01"))
        for value in ("bytes=0-0", "bytes=-5", "bytes=3-"):
            r = get("/empty", headers={"Range": value})
            self.assertEqual((r.status, r.body, r.header("Content-Range")), (200, b"", None), value)

    def test_multipart(self):
        r = get("/ten", headers={"Range": "bytes=0-4,0-4"})
        self.assertEqual(r.status, 206)
        self.assertEqual(int(r.header("Content-Length")), len(r.body))
        self.assertEqual(parse_multipart(r), [("bytes 0-4/10", TEXT, b"01234")] * 2)

        r = get("/thousand", headers={"Range": "bytes=0-99,200-299"})
        self.assertEqual((r.status, r.header("Content-Length"), len(r.body)), (206, "551", 551))
        self.assertEqual(parse_multipart(r), [("bytes 0-99/1000", TEXT, THOUSAND[:100]),
                                              ("bytes 200-299/1000", TEXT, THOUSAND[200:300])])

        ranges = "bytes=-1,990-,3-3,0-0,500-509"
        r = get("/thousand", headers={"Range": ranges})
        self.assertEqual(int(r.header("Content-Length")), len(r.body))
        self.assertEqual([p[2] for p in parse_multipart(r)],
                         [THOUSAND[999:], THOUSAND[990:], THOUSAND[3:4], THOUSAND[:1], THOUSAND[500:510]])
        # Two replies never share a boundary.
        other = get("/thousand", headers={"Range": ranges})
        self.assertNotEqual(other.header("Content-Type"), r.header("Content-Type"))

    def test_many_tiny_ranges(self):
        # Thousands of one-byte ranges within the size are served; one more
        # byte than the file holds turns the reply into the whole file.
        value = "bytes=" + ",".join("%d-%d" % (i, i) for i in range(1000))
        r = get("/thousand", headers={"Range": value})
        self.assertEqual(r.status, 206)
        parts = parse_multipart(r)
        self.assertEqual(len(parts), 1000)
        self.assertEqual(b"".join(p[2] for p in parts), THOUSAND)
        r = get("/thousand", headers={"Range": value + ",0-0"})
        self.assertEqual((r.status, r.body), (200, THOUSAND))
        r = get("/thousand", headers={"Range": "bytes=" + "0-999," * 20000})
        self.assertEqual((r.status, r.body), (200, THOUSAND))

    def test_head_matches_get(self):
        cases = [({}, 200), ({"Range": "bytes=1-2"}, 206), ({"Range": "bytes=1-2,4-5"}, 206),
                 ({"If-Modified-Since": AT}, 304), ({"Range": "bytes=10-"}, 416), ({"Range": "x"}, 416)]
        s = connect()
        try:
            reader = Reader(s)
            for fields, status in cases:
                with self.subTest(fields=fields):
                    request(s, "/ten", "GET", fields)
                    g = reader.response("GET")
                    request(s, "/ten", "HEAD", fields)
                    h = reader.response("HEAD")
                    self.assertEqual((g.status, h.status), (status, status))
                    mask = lambda resp: re.sub(rb"boundary=[0-9a-f]{60}", b"boundary=<b>", resp.masked_head())
                    self.assertEqual(mask(h), mask(g))
                    if "," in fields.get("Range", ""):
                        self.assertNotEqual(h.header("Content-Type"), g.header("Content-Type"))
            # The HEAD replies carried no body: the connection is still in step.
            request(s, "/ten", "GET")
            self.assertEqual(reader.response("GET").body, b"0123456789")
        finally:
            s.close()


class CurlTest(unittest.TestCase):
    DATA = os.urandom(300000)

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_range_and_resume(self):
        with Server({"data.bin": self.DATA}) as server:
            out = os.path.join(server.tmp, "out.bin")
            subprocess.run(["curl", "-sS", "-r", "1000-123456", "-o", out, "http://127.0.0.1:8080/data.bin"],
                           check=True, timeout=60)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.DATA[1000:123457])
            with open(out, "wb") as f:
                f.write(self.DATA[:77777])
            subprocess.run(["curl", "-sS", "-C", "-", "-o", out, "http://127.0.0.1:8080/data.bin"],
                           check=True, timeout=60)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.DATA)


def read_exactly(sock, n, keep=True):
    """Reads n bytes, returning them unless `keep` is false."""
    parts, left = [], n
    while left:
        b = sock.recv(min(left, 1 << 20))
        if not b:
            raise EOFError("short body: %d bytes missing" % left)
        left -= len(b)
        if keep:
            parts.append(b)
    return b"".join(parts)


def read_head(sock):
    buf = b""
    while b"\r\n\r\n" not in buf:
        b = sock.recv(1)
        if not b:
            raise EOFError
        buf += b
    return buf


class BigFileTest(unittest.TestCase):
    """A sparse file just over 4 GiB, with marks at the 2^31 and 2^32 boundaries."""
    SIZE = 2**32 + 10
    MARKS = {2**31 - 8: b"ABCDEFGHIJKLMNOP", 2**32 - 8: b"QRSTUVWXYZ012345", 2**32 + 10 - 4: b"tail"}

    @classmethod
    def setUpClass(cls):
        cls.server = Server({})
        path = os.path.join(cls.server.public, "big.bin")
        with open(path, "wb") as f:
            f.truncate(cls.SIZE)
            for offset, data in cls.MARKS.items():
                f.seek(offset)
                f.write(data)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.cleanup()

    def expected(self, start, end):
        """Bytes start..end inclusive of the sparse file."""
        out = bytearray(end - start + 1)
        for offset, data in self.MARKS.items():
            for i, b in enumerate(data):
                if start <= offset + i <= end:
                    out[offset + i - start] = b
        return bytes(out)

    def test_ranges_across_boundaries(self):
        # Small ranges go out through the body buffer, large ones through the
        # system's file send (sendfile, TransmitFile, pooled reads).
        for first, last in [(2**31 - 10, 2**31 + 10), (2**32 - 10, 2**32 + 9), (2**32 - 1, 2**32),
                            (2**31 - 70000, 2**31 + 70000), (2**32 - 100000, 2**32 + 9)]:
            with self.subTest(first=first):
                r = get("/big.bin", headers={"Range": "bytes=%d-%d" % (first, last)})
                self.assertEqual(r.status, 206)
                self.assertEqual(r.header("Content-Range"), "bytes %d-%d/%d" % (first, last, self.SIZE))
                self.assertEqual(r.body, self.expected(first, last))
        r = get("/big.bin", headers={"Range": "bytes=-4"})
        self.assertEqual((r.header("Content-Range"), r.body), ("bytes %d-%d/%d" % (self.SIZE - 4, self.SIZE - 1, self.SIZE), b"tail"))

        r = get("/big.bin", headers={"Range": "bytes=%d-%d,%d-%d" % (2**31 - 8, 2**31 + 7, 2**32 - 8, 2**32 + 7)})
        self.assertEqual(int(r.header("Content-Length")), len(r.body))
        self.assertEqual([(p[0], p[2]) for p in parse_multipart(r)],
                         [("bytes %d-%d/%d" % (2**31 - 8, 2**31 + 7, self.SIZE), b"ABCDEFGHIJKLMNOP"),
                          ("bytes %d-%d/%d" % (2**32 - 8, 2**32 + 7, self.SIZE), b"QRSTUVWXYZ0123ta")])

        r = get("/big.bin", method="HEAD")
        self.assertEqual((r.status, r.header("Content-Length")), (200, str(self.SIZE)))
        r = get("/big.bin", headers={"Range": "bytes=%d-" % self.SIZE})
        self.assertEqual((r.status, r.header("Content-Range")), (416, "bytes */%d" % self.SIZE))


class LargeFileTest(ServerTest):
    """Bodies larger than the body buffer, which leave through the system's
    file send: whole, in ranges, in multipart parts, several on one connection."""
    DATA = bytes((i * 7 + i // 251) & 0xFF for i in range(2**20 + 1234))
    SITE = {"large.bin": DATA, "page.html": b"<p>" + b"x" * 100000 + b"</p>\n"}

    def test_whole_files(self):
        r = get("/large.bin")
        self.assertEqual((r.status, r.header("Content-Length")), (200, str(len(self.DATA))))
        self.assertTrue(r.body == self.DATA)
        r = get("/page.html")
        self.assertEqual((r.status, r.header("Content-Type"), len(r.body)), (200, "text/html; charset=utf-8", 100008))

    def test_ranges(self):
        size = len(self.DATA)
        for value, first, last in [("bytes=100000-700000", 100000, 700000), ("bytes=-300000", size - 300000, size - 1),
                                   ("bytes=65535-", 65535, size - 1), ("bytes=1-65537", 1, 65537)]:
            with self.subTest(range=value):
                r = get("/large.bin", headers={"Range": value})
                self.assertEqual((r.status, r.header("Content-Range")), (206, "bytes %d-%d/%d" % (first, last, size)))
                self.assertTrue(r.body == self.DATA[first:last + 1])

    def test_multipart(self):
        size = len(self.DATA)
        r = get("/large.bin", headers={"Range": "bytes=0-99999,500000-799999,1000000-,7-8"})
        self.assertEqual((r.status, int(r.header("Content-Length"))), (206, len(r.body)))
        self.assertEqual([(p[0], p[2] == self.DATA[a:b]) for p, (a, b) in
                          zip(parse_multipart(r), [(0, 100000), (500000, 800000), (1000000, size), (7, 9)])],
                         [("bytes 0-99999/%d" % size, True), ("bytes 500000-799999/%d" % size, True),
                          ("bytes 1000000-%d/%d" % (size - 1, size), True), ("bytes 7-8/%d" % size, True)])

    def test_one_connection_many_bodies(self):
        s = connect(timeout=60)
        try:
            reader = Reader(s)
            for value in (None, "bytes=3000-200000", None, "bytes=0-4095,8192-"):
                with self.subTest(range=value):
                    request(s, "/large.bin", headers={"Range": value} if value else None)
                    r = reader.response()
                    if value is None:
                        self.assertTrue((r.status, r.body) == (200, self.DATA))
                    elif "," in value:
                        self.assertEqual([p[2] == d for p, d in zip(parse_multipart(r), (self.DATA[:4096], self.DATA[8192:]))],
                                         [True, True])
                    else:
                        self.assertTrue((r.status, r.body) == (206, self.DATA[3000:200001]))
        finally:
            s.close()


class RenameWhileServedTest(ServerTest):
    """A file that a stalled download holds open can still be renamed or
    deleted (on Windows through another program, Wine's cmd), and the
    download then ends with every byte."""
    # Far more than the socket buffers hold; a block of prime length, so a
    # piece sent from the wrong offset shows.
    DATA = (bytes((i * 13 + i // 251) & 0xFF for i in range(65521)) * 257)[:16 * 2**20]
    SITE = {"ren.bin": DATA, "del.bin": DATA}

    def change(self, path, how):
        if not harness.WINE:
            if how == "ren":
                os.rename(path, path + ".moved")
            else:
                os.remove(path)
            return
        target = "Z:" + path.replace("/", "\\")
        words = ["ren", target, os.path.basename(path) + ".moved"] if how == "ren" else ["del", target]
        done = subprocess.run([harness.WINE64, "cmd", "/c"] + words, env=dict(os.environ, WINEDEBUG="-all"),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        # cmd says why it failed ("... being used by another process") but
        # may still end with 0.
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, b""))

    def test_rename_and_delete_during_a_stalled_download(self):
        public = self.server.public
        for name, how, left in [("ren.bin", "ren", ["ren.bin.moved"]), ("del.bin", "del", [])]:
            with self.subTest(how=how):
                s = socket.socket()
                # A small receive buffer: the server is soon left waiting to send.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                s.settimeout(60)
                s.connect((harness.HOST, harness.PORT))
                try:
                    request(s, "/" + name, headers={"Connection": "close"})
                    got = s.recv(65536)
                    time.sleep(0.5)  # the client reads no more for now
                    self.change(os.path.join(public, name), how)
                    while True:
                        more = s.recv(2**20)
                        if not more:
                            break
                        got += more
                finally:
                    s.close()
                head, _, body = got.partition(b"\r\n\r\n")
                self.assertIn(b"\r\nContent-Length: %d\r\n" % len(self.DATA), head)
                self.assertEqual(len(body), len(self.DATA))
                self.assertTrue(body == self.DATA)
                # Under Wine a deleted file goes once its last handle closes.
                end = time.time() + 10
                while sorted(n for n in os.listdir(public) if n.startswith(name)) != left and time.time() < end:
                    time.sleep(0.05)
                self.assertEqual(sorted(n for n in os.listdir(public) if n.startswith(name)), left)


@unittest.skipIf(harness.WINE, "peak memory is read from /proc")
class MemoryTest(unittest.TestCase):
    def test_multipart_over_a_gibibyte_is_streamed(self):
        size = 2**30
        server = Server({}, env={"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:quarantine_size_mb=8"})
        with open(os.path.join(server.public, "gib.bin"), "wb") as f:
            f.truncate(size)
        try:
            server.start()
            s = connect(timeout=120)
            try:
                request(s, "/gib.bin", headers={"Range": "bytes=0-%d,%d-" % (size // 2 - 1, size // 2)})
                head = read_head(s)
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                self.assertGreater(length, size)
                read_exactly(s, length, keep=False)
            finally:
                s.close()
            with open("/proc/%d/status" % server.proc.pid) as f:
                peak_kb = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
            self.assertLess(peak_kb, 256 * 1024, "peak resident memory %d KiB" % peak_kb)
        finally:
            server.stop()
            server.cleanup()


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(harness.WINE, "a file whose reads fail: /proc/self/mem of the server itself")
class ReadFailureTest(ServerTest):
    """A file that opens but cannot be read (its first page is not mapped,
    so a read gives EIO): a read that fails before anything of the reply has
    gone out answers 500, never a short 200, and the log names the file."""
    SITE = {"ok.txt": "fine\n"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.symlink("/proc/self/mem", os.path.join(cls.server.public, "unreadable"))
        os.symlink("/proc/self/mem", os.path.join(cls.server.public, "unreadable.txt"))

    def test_read_failures_answer_500_and_are_logged(self):
        # Without an extension the first bytes are read to sniff its type;
        # with one, its (empty) body needs no read and goes out as it is.
        resp = get("/unreadable")
        self.assertEqual((resp.status, resp.body), (500, b"500 Internal Server Error\n"))
        # The log has a writer of its own: the line may come a moment later.
        line = rb"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: error reading /proc/\d+/mem: \S.*$"
        deadline = time.monotonic() + 10
        while not re.search(line, self.server.stderr()) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertRegex(self.server.stderr(), line)
        resp = get("/unreadable.txt")
        self.assertEqual((resp.status, resp.body), (200, b""))
        self.assertEqual(get("/ok.txt").body, b"fine\n")
