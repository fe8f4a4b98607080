"""Folder listings: the exact page, links that reach every file, conditional
requests, and a very large folder."""
import email.utils
import html
import os
import re
import unittest
import urllib.parse

import harness
from harness import Server, ServerTest, exchange, get

HEAD = b'<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'
TAIL = b"</pre>\n"
KEEP = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~$&+,/:;=@")

# Names every platform can store; the ones Windows refuses (quotes, "<", ":",
# "*", "?" and the like) are added for the native build only.
NAMES = ["B.txt", "a.txt", "x.txt", "my file&notes.txt", "#1.txt", "50%.txt", "it's.txt", "what ever.txt",
         "&copy.txt", "x&lt;y.txt", "café.txt", "中文.txt", "😀.txt", "[a](b)!.txt", "a;b=c@d,e+f$.txt"]
POSIX_NAMES = ['say "hi".txt', "star*.txt", "what?", "<b>.txt", "javascript:x", "a:b", "12:30 notes.txt", "tab\tname"]
FOLDERS = ["c", "x", "résumé", "日本"]


def expected_link(name):
    enc = "".join(chr(b) if b in KEEP else "%%%02X" % b for b in name.encode("utf-8"))
    enc = enc.replace("&", "&amp;")
    return ("./" + enc) if ":" in enc.split("/", 1)[0] else enc


def expected_text(name):
    return (name.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&#34;").replace("'", "&#39;"))


def expected_page(entries):
    """entries: (name, is_folder) pairs; sorted by the UTF-8 bytes of the name."""
    lines = []
    for name, folder in sorted(entries, key=lambda e: e[0].encode("utf-8")):
        shown = name + "/" if folder else name
        lines.append('<a href="%s">%s</a>\n' % (expected_link(shown), expected_text(shown)))
    return HEAD + "".join(lines).encode("utf-8") + TAIL


def raw_get(target, method="GET", headers=""):
    """One request with a raw (already encoded) target; returns the Response."""
    data = ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n%sConnection: close\r\n\r\n" % (method, target, headers))
    raw = exchange(data.encode("utf-8"))
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    fields = [tuple(x.strip() for x in line.split(b":", 1)) for line in lines[1:]]
    resp = harness.Response(lines[0], fields, b"", head + b"\r\n\r\n")
    resp.raw_body = body
    if (resp.header("Transfer-Encoding") or "") == "chunked":
        body = dechunk(body)
    resp.body = body
    return resp


def dechunk(data):
    out = b""
    while True:
        line, _, data = data.partition(b"\r\n")
        size = int(line.split(b";")[0], 16)
        if size == 0:
            return out
        out += data[:size]
        assert data[size:size + 2] == b"\r\n"
        data = data[size + 2:]


def hrefs(page):
    # Decoded as a browser reads the attribute: "&copy.txt" must still reach
    # the file of that name.
    return [html.unescape(h) for h in re.findall(r'<a href="([^"]*)">', page.decode("utf-8"))]


def site_names():
    return NAMES + ([] if harness.WINE else POSIX_NAMES)


class ListingTest(ServerTest):
    SITE = {}

    @classmethod
    def setUpClass(cls):
        site = {}
        for name in site_names():
            site[name] = ("content of %s\n" % name).encode("utf-8")
        for folder in FOLDERS:
            site[folder + "/inner.txt"] = ("inside %s\n" % folder).encode("utf-8")
        site["empty"] = None
        site["deep/er/file.bin"] = bytes(range(256))
        cls.SITE = site
        cls.server = Server(site)
        cls.server.start()

    def test_root_listing_exact(self):
        entries = [(n, False) for n in site_names()] + [(f, True) for f in FOLDERS + ["empty", "deep"]]
        r = raw_get("/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(r.body, expected_page(entries))
        mtime = os.stat(self.server.public).st_mtime
        self.assertEqual(r.header("Last-Modified"), email.utils.formatdate(int(mtime), usegmt=True))

    def test_empty_folder(self):
        r = raw_get("/empty/")
        self.assertEqual((r.status, r.body), (200, HEAD + TAIL))

    def test_crawl_reaches_every_file(self):
        files = {"/" + k: v for k, v in self.SITE.items() if v is not None}
        reached, seen, queue = {}, set(), ["/"]
        while queue:
            target = queue.pop()
            if target in seen:
                continue
            seen.add(target)
            r = raw_get(target)
            self.assertEqual(r.status, 200, target)
            if target.endswith("/"):
                for href in hrefs(r.body):
                    queue.append(urllib.parse.urljoin("http://h" + target, href)[len("http://h"):])
            else:
                reached[urllib.parse.unquote(target)] = r.body
        self.assertEqual(reached, files)

    def test_conditional_and_other_fields(self):
        lm = raw_get("/deep/").header("Last-Modified")
        earlier = email.utils.formatdate(email.utils.parsedate_to_datetime(lm).timestamp() - 1, usegmt=True)
        page = expected_page([("er", True)])
        # (method, fields, status, body)
        cases = [
            ("GET", "If-Modified-Since: %s\r\n" % lm, 304, b""),
            ("GET", "If-Modified-Since: %s\r\n" % earlier, 200, page),
            ("GET", "If-Modified-Since: not a date\r\n", 200, page),
            ("POST", "If-Modified-Since: %s\r\n" % lm, 200, page),
            ("GET", "If-None-Match: *\r\nIf-Match: \"x\"\r\n", 200, page),
            ("GET", "Range: bytes=0-3\r\n", 200, page),
        ]
        for method, fields, status, body in cases:
            with self.subTest(method=method, fields=fields):
                r = raw_get("/deep/", method, fields)
                self.assertEqual((r.status, r.body), (status, body))
                self.assertEqual(r.header("Last-Modified"), None if status == 304 else lm)
                self.assertIsNone(r.header("Content-Range"))
        g = raw_get("/deep/")
        h = raw_get("/deep/", "HEAD")
        self.assertEqual((h.status, h.raw_body), (200, b""))
        self.assertEqual(h.header("Content-Type"), g.header("Content-Type"))
        self.assertEqual(h.header("Last-Modified"), g.header("Last-Modified"))


class RootIndexTest(unittest.TestCase):
    def test_root_index_replaces_listing(self):
        with Server({"index.html": "<p>home</p>\n", "other.txt": "x"}):
            r = get("/")
            self.assertEqual((r.status, r.body), (200, b"<p>home</p>\n"))


@unittest.skipIf(harness.WINE, "symbolic links are a POSIX fixture")
class LinkTest(unittest.TestCase):
    def test_link_to_folder_is_listed_as_a_name(self):
        server = Server({"target/a.txt": "a"})
        os.symlink("target", os.path.join(server.public, "link"))
        with server:
            r = raw_get("/")
            self.assertEqual(r.body, expected_page([("link", False), ("target", True)]))
            self.assertEqual(raw_get("/link").status, 301)
            self.assertEqual(raw_get("/link/").body, expected_page([("a.txt", False)]))


@unittest.skipIf(harness.WINE, "a POSIX file system stores these names")
class RefusedNamesTest(unittest.TestCase):
    def test_device_names_listed_but_not_served(self):
        # Device names are never served, yet they are listed. A name that is
        # not UTF-8 (Latin-1 from an old archive) is bytes on POSIX: its link
        # serves it, as a folder's too.
        server = Server({"con": "x", "ok.txt": "y"})
        with open(os.path.join(server.public.encode(), b"bad\xff.txt"), "wb") as f:
            f.write(b"z")
        os.makedirs(os.path.join(server.public.encode(), b"caf\xe9"))
        with open(os.path.join(server.public.encode(), b"caf\xe9", b"men\xfa.txt"), "wb") as f:
            f.write(b"menu")
        with server:
            r = raw_get("/")
            self.assertEqual(r.body, HEAD + b'<a href="bad%FF.txt">bad\xff.txt</a>\n'
                                            b'<a href="caf%E9/">caf\xe9/</a>\n<a href="con">con</a>\n'
                                            b'<a href="ok.txt">ok.txt</a>\n' + TAIL)
            self.assertEqual(raw_get("/caf%E9/").body, HEAD + b'<a href="men%FA.txt">men\xfa.txt</a>\n' + TAIL)
            self.assertEqual([(r.status, r.body) for r in map(raw_get, ("/bad%FF.txt", "/con", "/ok.txt",
                                                                        "/caf%E9/men%FA.txt", "/caf%E9"))],
                             [(200, b"z"), (404, b"404 page not found\n"), (200, b"y"), (200, b"menu"), (301, b"")])


class LargeFolderTest(unittest.TestCase):
    COUNT = 100000

    def test_hundred_thousand_members(self):
        env = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:quarantine_size_mb=8"}
        server = Server({"many": None}, env=env)
        folder = os.path.join(server.public, "many")
        names = ["member-%06d-of-a-large-folder.txt" % i for i in range(self.COUNT)]
        for name in names:
            open(os.path.join(folder, name), "wb").close()
        with server:
            r = raw_get("/many/")
            self.assertEqual(r.status, 200)
            self.assertEqual(r.body, expected_page([(n, False) for n in names]))
            if not harness.WINE:
                with open("/proc/%d/status" % server.proc.pid) as f:
                    peak_kb = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
                # The page is about 8 MB; the member list about as much again.
                self.assertLess(peak_kb, 200 * 1024, "peak resident memory %d KiB" % peak_kb)


if __name__ == "__main__":
    unittest.main()
