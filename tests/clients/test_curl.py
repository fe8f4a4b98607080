"""curl against the fixture: ranges, resume, HTTP/1.0, HEAD and time conditions.
Every body curl saves is compared byte for byte with the file on disk."""
import email.utils
import os
import re

from common import ClientTest, url_of, run, fixture

SAMPLE = fixture.SAMPLE


class CurlTest(ClientTest):
    PROGRAMS = ("curl",)

    def curl(self, *args, out=None, timeout=60):
        """Runs curl quietly; returns (status code, headers text, body bytes)."""
        out = out or os.path.join(self.work, "body")
        head = os.path.join(self.work, "head")
        for p in (out, head):
            if os.path.exists(p) and "-C" not in args:
                os.remove(p)
        p = run(["curl", "-sS", "-D", head, "-o", out, "-w", "%{http_code}"] + list(args), timeout=timeout)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        with open(head, "rb") as f:
            headers = f.read().decode("latin-1")
        body = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                body = f.read()
        return int(p.stdout), headers, body

    @staticmethod
    def field(headers, name):
        """The value of a field in the last reply of a -D dump."""
        last = headers.strip().split("\r\n\r\n")[-1]
        m = re.search(r"(?im)^%s:[ \t]*(.*?)\r?$" % re.escape(name), last)
        return m.group(1) if m else None

    def test_single_ranges(self):
        data = self.server.read(SAMPLE)
        size = len(data)
        for asked, start, end in [("0-99", 0, 99), ("0-0", 0, 0), ("1000-", 1000, size - 1),
                                 ("-500", size - 500, size - 1), ("%d-%d" % (size - 10, size + 50), size - 10, size - 1)]:
            with self.subTest(range=asked):
                code, head, body = self.curl("-r", asked, url_of(SAMPLE))
                self.assertEqual(code, 206)
                self.assertEqual(body, data[start:end + 1])
                self.assertEqual(self.field(head, "Content-Range"), "bytes %d-%d/%d" % (start, end, size))

    def test_multiple_ranges_arrive_as_multipart(self):
        data = self.server.read(SAMPLE)
        size = len(data)
        code, head, body = self.curl("-r", "0-9,1000-1099,-20", url_of(SAMPLE))
        self.assertEqual(code, 206)
        ctype = self.field(head, "Content-Type")
        m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", ctype)
        self.assertTrue(m, ctype)
        self.assertEqual(int(self.field(head, "Content-Length")), len(body))
        parts = body.split(b"--" + m.group(1).encode())
        self.assertEqual(parts[0], b"")
        self.assertEqual(parts[-1], b"--\r\n")
        got = []
        for part in parts[1:-1]:
            part_head, _, rest = part.partition(b"\r\n\r\n")
            self.assertTrue(rest.endswith(b"\r\n"))
            cr = re.search(rb"Content-Range: bytes (\d+)-(\d+)/(\d+)", part_head)
            got.append((int(cr.group(1)), int(cr.group(2)), int(cr.group(3))))
            self.assertEqual(rest[:-2], data[got[-1][0]:got[-1][1] + 1])
        self.assertEqual(got, [(0, 9, size), (1000, 1099, size), (size - 20, size - 1, size)])

    def test_resume_continues_a_partial_download(self):
        data = self.server.read(SAMPLE)
        out = os.path.join(self.work, "resumed.bin")
        for have in (1, 100000, len(data) - 1):
            with self.subTest(have=have):
                with open(out, "wb") as f:
                    f.write(data[:have])
                code, head, body = self.curl("-C", "-", url_of(SAMPLE), out=out)
                self.assertEqual(code, 206)
                self.assertEqual(self.field(head, "Content-Range"), "bytes %d-%d/%d" % (have, len(data) - 1, len(data)))
                self.assertEqual(body, data)

    def test_resume_of_a_complete_download_changes_nothing(self):
        # The server answers 416 with "bytes */size"; curl takes that as done.
        data = self.server.read(SAMPLE)
        out = os.path.join(self.work, "complete.bin")
        with open(out, "wb") as f:
            f.write(data)
        p = run(["curl", "-sS", "-C", "-", "-o", out, url_of(SAMPLE)])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_http10_bodies_equal_the_files(self):
        # Without chunked coding in HTTP/1.0 the listing must still arrive whole.
        _, _, listing11 = self.curl("--http1.1", url_of("docs/"))
        read = self.server.read
        for rel, want in [(SAMPLE, read(SAMPLE)), ("", read("index.html")),
                          ("wasm/add.wasm", read("wasm/add.wasm")), ("docs/", listing11)]:
            with self.subTest(path=rel):
                code, head, body = self.curl("--http1.0", url_of(rel))
                self.assertEqual((code, body), (200, want))
        self.assertIn(b'<a href="sub%20dir/">sub dir/</a>', listing11)

    def test_head_reports_the_file(self):
        mtime = email.utils.formatdate(fixture.FIXED_MTIME, usegmt=True)
        for rel, ctype in [(SAMPLE, "application/octet-stream"), ("wasm/add.wasm", "application/wasm"),
                           ("js/lib/math.mjs", None), ("img/café au lait.png", "image/png")]:
            with self.subTest(path=rel):
                code, head, _ = self.curl("-I", url_of(rel))
                self.assertEqual(code, 200)
                self.assertEqual(self.field(head, "Content-Length"), str(len(self.server.read(rel))))
                self.assertEqual(self.field(head, "Last-Modified"), mtime)
                self.assertEqual(self.field(head, "Accept-Ranges"), "bytes")
                if ctype:
                    self.assertEqual(self.field(head, "Content-Type"), ctype)
                else:
                    self.assertRegex(self.field(head, "Content-Type"), r"^(text|application)/javascript")

    def test_time_conditions(self):
        data = self.server.read(SAMPLE)
        url = url_of(SAMPLE)
        same = email.utils.formatdate(fixture.FIXED_MTIME, usegmt=True)
        before = email.utils.formatdate(fixture.FIXED_MTIME - 1, usegmt=True)
        after = email.utils.formatdate(fixture.FIXED_MTIME + 1, usegmt=True)
        # -z DATE sends If-Modified-Since; "-z -DATE" sends If-Unmodified-Since
        # (curl itself drops a 200 whose Last-Modified is not before DATE and
        # reports 304, so the met case uses a later date).
        for cond, code, body in [(same, 304, b""), (before, 200, data),
                                 ("-" + after, 200, data), ("-" + before, 412, b"")]:
            with self.subTest(z=cond):
                self.assertEqual(self.curl("-z", cond, url)[::2], (code, body))

    def test_remote_time_then_condition_on_the_local_copy(self):
        # -R gives the saved copy the server's Last-Modified; -z FILE then
        # asks only for something newer than that copy.
        data = self.server.read(SAMPLE)
        copy = os.path.join(self.work, "copy.bin")
        self.assertEqual(self.curl("-R", url_of(SAMPLE), out=copy)[::2], (200, data))
        self.assertEqual(int(os.path.getmtime(copy)), fixture.FIXED_MTIME)
        code, _, body = self.curl("-z", copy, url_of(SAMPLE))
        self.assertEqual((code, body), (304, b""))
