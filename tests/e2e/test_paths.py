"""The site's path resolution: redirects to canonical URLs, error replies, index
pages, refused names, and the safety of everything beside public_html."""
import os
import re
import resource
import subprocess
import time
import unittest
import urllib.parse

import harness
from harness import Reader, Server, ServerTest, connect, get

WINE = harness.WINE
NOT_FOUND = b"404 page not found\n"


def raw(target, method=b"GET"):
    """One request kept open (no Connection field); returns the Response."""
    if isinstance(target, str):
        target = target.encode("latin-1")
    s = connect()
    try:
        s.sendall(method + b" " + target + b" HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
        return Reader(s).response(method.decode())
    finally:
        s.close()


SITE = {
    "index.html": "<!doctype html>home\n",
    "a.txt": "alpha\n",
    "docs/index.html": "docs index\n",
    "docs/readme.txt": "readme\n",
    "plain/x.txt": "x\n",
    "nested/index.html/inner.txt": "inner\n",
    "com0": "com zero\n",
    "console": "console file\n",
    "100%/f.txt": "f\n",
    "#1/f.txt": "f\n",
    "my docs/f.txt": "f\n",
}
if not WINE:
    # Ordinary name bytes on POSIX; Windows cannot hold these names.
    SITE.update({"what?/f.txt": "f\n", "12:30/f.txt": "f\n", "a\\b/f.txt": "f\n", "12:30 notes.txt": "n\n"})


class SiteHandlerTest(ServerTest):
    SITE = SITE

    def test_root_serves_its_index_page(self):
        resp = raw("/")
        self.assertEqual((resp.status, resp.body), (200, b"<!doctype html>home\n"))

    def test_index_html_redirects_to_its_folder(self):
        resp = raw("/index.html")
        self.assertEqual(resp.masked_head(),
                         b"HTTP/1.1 301 Moved Permanently\r\n"
                         b"Location: ./\r\n"
                         b"Date: <date>\r\n"
                         b"Content-Length: 0\r\n\r\n")
        for target, location in [("/index.html?v=2", "./?v=2"), ("/index.html?", "./"),
                                 ("/docs/index.html", "./"), ("/missing/index.html", "./")]:
            resp = raw(target)
            self.assertEqual((resp.status, resp.header("Location")), (301, location), target)

    def test_index_in_other_letters_is_a_file_name(self):
        resp = raw("/docs/INDEX.HTML")
        if WINE:  # the file system matches names without case
            self.assertEqual((resp.status, resp.body), (200, b"docs index\n"))
        else:
            self.assertEqual(resp.status, 404)

    def test_canonical_slashes(self):
        cases = [
            ("/docs", "docs/"),
            ("/docs?a=b", "docs/?a=b"),
            ("/a.txt/", "../a.txt"),
            ("/docs/readme.txt/?q", "../readme.txt?q"),
            ("/my%20docs", "my docs/"),   # built from the decoded path
            ("/100%25", "100%25/"),       # a "%" would start an escape
            ("/%231", "%231/"),           # a "#" would start a fragment
        ]
        if not WINE:
            cases += [("/what%3F", "what%3F/"), ("/12:30", "./12:30/"), ("/a%5Cb", "a%5Cb/")]
        for target, location in cases:
            for method in (b"GET", b"POST", b"HEAD"):
                resp = raw(target, method)
                self.assertEqual((resp.status, resp.header("Location")), (301, location), (target, method))
                self.assertIsNone(resp.header("Content-Type"))
                self.assertEqual(resp.body, b"")

    def test_redirects_reach_the_folder(self):
        # Following each Location as a browser would lands in the folder.
        names = ["100%", "#1", "my docs"] + ([] if WINE else ["what?", "12:30", "a\\b"])
        for name in names:
            target = "/" + urllib.parse.quote(name, safe="")
            location = raw(target).header("Location")
            url = urllib.parse.urljoin("http://127.0.0.1:8080" + target, location.replace(" ", "%20"))
            self.assertEqual(urllib.parse.unquote(urllib.parse.urlsplit(url).path), "/" + name + "/", name)
            resp = raw(target + "/")
            self.assertEqual(resp.status, 200, name)
            self.assertIn(b'href="f.txt"', resp.body, name)

    def test_file_names_with_colons_are_served_on_posix(self):
        if WINE:
            self.skipTest("a colon names a stream on Windows")
        resp = raw("/12:30%20notes.txt")
        self.assertEqual((resp.status, resp.body), (200, b"n\n"))

    def test_not_a_directory(self):
        resp = raw("/a.txt/%2e/")  # the dot arrives encoded, so nothing cleans it away
        self.assertEqual(resp.status, 500)
        self.assertEqual(resp.body, b"http: attempting to traverse a non-directory\n")
        self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")

    def test_not_found_exact_bytes(self):
        s = connect()
        try:
            s.sendall(b"GET /missing.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            r = Reader(s)
            resp = r.response()
            self.assertEqual(resp.masked_head(),
                             b"HTTP/1.1 404 Not Found\r\n"
                             b"Content-Type: text/plain; charset=utf-8\r\n"
                             b"X-Content-Type-Options: nosniff\r\n"
                             b"Date: <date>\r\n"
                             b"Content-Length: 19\r\n\r\n")
            self.assertEqual(resp.body, NOT_FOUND)
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")  # still open
            self.assertEqual(r.response().body, b"alpha\n")
        finally:
            s.close()

    def test_refused_and_missing_names_are_404(self):
        targets = ["/a.txt/b", "/con", "/docs/nul", "/COM1", "/lpt9", "/CONIN$", "/conout$", "/com%C2%B2",
                   "/Aux/x", "/%5C", "/x%5Cy", "/C:/x", "/a%00", "/%FF", "/caf%C3", "/%ED%A0%80"]
        for target in targets:
            for method in (b"GET", b"DELETE"):
                resp = raw(target, method)
                self.assertEqual((resp.status, resp.body), (404, NOT_FOUND), (target, method))

    def test_names_like_devices_are_ordinary(self):
        self.assertEqual(raw("/com0").body, b"com zero\n")
        self.assertEqual(raw("/console").body, b"console file\n")

    def test_folder_without_index_is_listed(self):
        resp = raw("/plain/")
        self.assertEqual(resp.status, 200)
        self.assertIn(b'<a href="x.txt">x.txt</a>', resp.body)

    def test_folder_named_index_html_is_listed_in_place_of_its_parent(self):
        resp = raw("/nested/")
        self.assertEqual(resp.status, 200)
        self.assertIn(b'<a href="inner.txt">inner.txt</a>', resp.body)

    def test_changes_on_disk_show_at_once(self):
        path = os.path.join(self.server.public, "late.txt")
        self.assertEqual(raw("/late.txt").status, 404)
        with open(path, "wb") as f:
            f.write(b"late\n")
        self.assertEqual(raw("/late.txt").body, b"late\n")
        os.remove(path)
        self.assertEqual(raw("/late.txt").status, 404)


class RootWithoutIndexTest(ServerTest):
    SITE = {"a.txt": "alpha\n"}

    def test_root_is_listed(self):
        resp = raw("/")
        self.assertEqual(resp.status, 200)
        self.assertIn(b'<a href="a.txt">a.txt</a>', resp.body)


class RootIsAFileTest(unittest.TestCase):
    def test_every_path_fails_without_crashing(self):
        server = Server(None)
        with open(server.public, "wb") as f:
            f.write(b"not a folder")
        with server:
            resp = raw("/")
            self.assertEqual((resp.status, resp.body), (500, b"http: attempting to traverse a non-directory\n"))
            self.assertEqual(raw("/x").status, 404)


@unittest.skipIf(WINE, "permissions are POSIX modes here")
class NoReadPermissionTest(unittest.TestCase):
    """A folder or file the server may not read answers 403. CI runs as root,
    who may read everything, so the server runs as nobody."""

    def test_forbidden(self):
        def drop():
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
        server = Server({"locked/x.txt": "x\n", "closed.txt": "c\n", "open.txt": "o\n"}, preexec=drop)
        os.chmod(server.tmp, 0o755)
        os.chmod(os.path.join(server.public, "locked"), 0)
        os.chmod(os.path.join(server.public, "closed.txt"), 0)
        with server:
            self.assertEqual(raw("/open.txt").body, b"o\n")
            for target in ("/locked/", "/locked/x.txt", "/closed.txt"):
                resp = raw(target)
                self.assertEqual((resp.status, resp.body), (403, b"403 Forbidden\n"), target)
                self.assertEqual(resp.header("X-Content-Type-Options"), "nosniff")


SERVER_ERROR = b"500 Internal Server Error\n"


def open_failure_logged(server, name):
    """The service-log line of a file that exists but would not open: it
    names the file by its full path (`name` is its end, "/" for the
    separator), then the system's message. The log has a writer of its own,
    so the line may come a moment after the reply."""
    end = re.escape(name).replace(b"/", rb"[/\\]")
    line = rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: error opening \S*public_html" + end + rb": \S.*$"
    deadline = time.monotonic() + 10
    while True:
        found = re.search(line, server.stderr(), re.M)
        if found or time.monotonic() > deadline:
            return found
        time.sleep(0.01)


@unittest.skipUnless(WINE, "share modes are a Windows matter")
class HeldFileTest(ServerTest):
    SITE = {"held.txt": "held\n", "free.txt": "free\n", "docs/index.html": "index\n", "docs/other.txt": "other\n"}

    def test_file_held_open_exclusively_is_a_server_error(self):
        # The open fails with a sharing violation: the file is there, so the
        # fault is the server's, and the log says which file and why.
        stub = os.path.join(harness.BUILD_DIR, "tests", "e2e", "stubs", "hold_file.exe")
        held = "Z:" + os.path.join(self.server.public, "held.txt").replace("/", "\\")
        holder = subprocess.Popen([harness.WINE64, stub, held], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"ready")
            resp = raw("/held.txt")
            self.assertEqual((resp.status, resp.body), (500, SERVER_ERROR))
            self.assertTrue(open_failure_logged(self.server, b"/held.txt"), self.server.stderr())
            self.assertEqual(raw("/free.txt").body, b"free\n")
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        self.assertEqual(raw("/held.txt").body, b"held\n")

    def test_index_page_held_open_is_a_server_error_not_a_listing(self):
        # Only a missing index page lets its folder be listed: one that exists
        # but will not open must not show what it hides.
        stub = os.path.join(harness.BUILD_DIR, "tests", "e2e", "stubs", "hold_file.exe")
        held = "Z:" + os.path.join(self.server.public, "docs", "index.html").replace("/", "\\")
        holder = subprocess.Popen([harness.WINE64, stub, held], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"ready")
            time.sleep(1.1)  # the log writes one such line a second at most
            resp = raw("/docs/")
            self.assertEqual((resp.status, resp.body), (500, SERVER_ERROR))
            self.assertTrue(open_failure_logged(self.server, b"/docs/index.html"), self.server.stderr())
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        self.assertEqual(raw("/docs/").body, b"index\n")


# Under Wine the files and sockets of a program are held by the wineserver
# its prefix shares with every other test, whose limit cannot be raised again
# once lowered; there the held file of HeldFileTest stands for this case.
@unittest.skipIf(WINE, "the descriptor limit of a Linux process")
class OutOfDescriptorsTest(ServerTest):
    SITE = {"a.txt": "alpha\n"}

    def test_existing_file_is_a_server_error_until_descriptors_are_free(self):
        pid = self.server.proc.pid
        held = connect()
        reader = Reader(held)

        def ask():
            held.sendall(b"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
            return reader.response()

        def in_use():
            """The descriptors once none has come or gone for 0.2 s (a
            reply's file is closed just after its last byte is sent)."""
            count = len(os.listdir("/proc/%d/fd" % pid))
            while True:
                time.sleep(0.2)
                again = len(os.listdir("/proc/%d/fd" % pid))
                if again == count:
                    return count
                count = again

        extra = []
        try:
            self.assertEqual(ask().body, b"alpha\n")
            # Room for four more descriptors; idle connections take them, the
            # rest wait in the backlog while the server retries its accept.
            limit = in_use() + 4
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, limit))
            for _ in range(12):
                extra.append(connect())
            end = time.time() + 10
            while in_use() < limit and time.time() < end:
                pass
            self.assertEqual(in_use(), limit)
            resp = ask()
            self.assertEqual((resp.status, resp.body), (500, SERVER_ERROR))
            self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
            self.assertTrue(open_failure_logged(self.server, b"/a.txt"), self.server.stderr())
        finally:
            for s in extra:
                s.close()
        # The server closes the connections it held and takes in, and then
        # serves again on the connection it kept all along.
        end = time.time() + 15
        resp = ask()
        while resp.status == 500 and time.time() < end:
            time.sleep(0.05)
            resp = ask()
        self.assertEqual((resp.status, resp.body), (200, b"alpha\n"))
        held.close()


SECRET = b"TOP-SECRET-6f1d2c"


class SafetyTest(unittest.TestCase):
    """Nothing beside public_html is reachable, whatever the spelling."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server({"a.txt": "alpha\n", "docs/readme.txt": "readme\n"})
        for folder in (cls.server.dir, cls.server.tmp):
            with open(os.path.join(folder, "secret.txt"), "wb") as f:
                f.write(SECRET)
        os.makedirs(os.path.join(cls.server.dir, "vault"))
        with open(os.path.join(cls.server.dir, "vault", "secret.txt"), "wb") as f:
            f.write(SECRET)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.cleanup()

    def fetch(self, target, method=b"GET"):
        """The reply, with one 301 followed; the secret in neither."""
        resp = raw(target, method)
        self.assertNotIn(SECRET, resp.raw_head + resp.body, target)
        if resp.status == 301:
            location = resp.header("Location")
            url = urllib.parse.urljoin("http://127.0.0.1:8080" + target, location)
            parts = urllib.parse.urlsplit(url)
            self.assertEqual(parts.netloc, "127.0.0.1:8080", target)
            follow = parts.path + ("?" + parts.query if parts.query else "")
            followed = raw(follow)
            self.assertNotIn(SECRET, followed.raw_head + followed.body, target)
            return resp, followed
        return resp, None

    def check(self, cases):
        for target, status in cases:
            resp, followed = self.fetch(target)
            if status == 301:
                self.assertEqual(resp.status, 301, target)
                self.assertEqual(followed.status, 404, target)
            elif isinstance(status, tuple):
                self.assertIn(resp.status, status, target)
            else:
                self.assertEqual(resp.status, status, target)
        self.assertIsNone(self.server.proc.poll(), "the server ended")

    def test_dot_dot_in_every_spelling(self):
        self.check([
            ("/../secret.txt", 301),
            ("/docs/../../secret.txt", 301),
            ("/../vault/secret.txt", 301),
            ("/%2e%2e/secret.txt", 404),
            ("/%2E%2e/%2e%2E/secret.txt", 404),
            ("/docs/%2e%2e/%2e%2e/%2e%2e/secret.txt", 404),
            ("/..%2fsecret.txt", 404),
            ("/..%2F..%2Fsecret.txt", 404),
            ("/%2e%2e%2f%2e%2e%2fapp%2fsecret.txt", 404),
            ("/" + "..%2f" * 40 + "secret.txt", 404),
            ("/..%5csecret.txt", 404),
            ("/..%5c..%5csecret.txt", 404),
            ("/%5c..%5c..%5csecret.txt", 404),
            ("/..\\..\\secret.txt", 404),
            ("/docs\\..\\..\\secret.txt", 404),
            ("/%c0%ae%c0%ae/secret.txt", 404),        # overlong dots
            ("/%c0%ae%c0%ae%c0%afsecret.txt", 404),
            ("/%e0%80%ae%e0%80%ae/secret.txt", 404),
            ("/%252e%252e/secret.txt", 404),          # double encoded
            ("/%252e%252e%252fsecret.txt", 404),
            ("/.%2e/secret.txt", 404),
        ])

    def test_drives_streams_and_unc_forms(self):
        absolute = os.path.join(self.server.dir, "secret.txt")
        self.check([
            ("/C:/secret.txt", 404),
            ("/c:\\secret.txt", 404),
            ("/c:%5csecret.txt", 404),
            ("/Z:" + urllib.parse.quote(absolute), 404),
            (urllib.parse.quote(absolute), 404),      # the secret's own absolute path
            ("/" + urllib.parse.quote(absolute), 301),
            ("/a.txt::$DATA", 404),
            ("/a.txt:stream", 404),
            ("/docs:..:secret.txt", 404),
            ("//server/share/secret.txt", 301),
            ("/%5c%5cserver%5cshare%5csecret.txt", 404),
            ("/\\\\server\\share\\secret.txt", 404),
            ("/%5c%5c%3f%5cC:%5csecret.txt", 404),
            ("/\\\\?\\C:\\secret.txt", 404),
            ("/%5c%5c.%5cpipe%5cx", 404),
        ])

    def test_nul_bytes_and_invalid_utf8(self):
        self.check([
            ("/%00", 404), ("/a.txt%00", 404), ("/a.txt%00.html", 404), ("/%00/../secret.txt", 301),
            ("/%ff", 404), ("/a%fe.txt", 404), ("/%c3", 404), ("/%ed%b2%80", 404), ("/%f5%80%80%80", 404),
        ])

    def test_device_names(self):
        names = ["con", "CON", "nul", "prn", "aux", "com1", "COM9", "lpt1", "LPT9", "CONIN$", "CONOUT$",
                 "com%C2%B9", "LPT%C2%B3", "nul.txt", "CON.txt", "aux.c", "com1.tar.gz", "con%20", "nul.",
                 "con%20.txt", "lpt1%20%20", "docs/aux", "docs/con.txt", "con/secret.txt"]
        self.check([("/" + name, 404) for name in names])

    def test_very_long_paths(self):
        self.check([
            ("/" + "a" * 300, 404),                   # one element longer than any name
            ("/docs/" + "a" * 256 + "/x", 404),
            ("/" + "a/" * 2100 + "secret.txt", 404),  # longer than a POSIX path
            ("/" + "a/" * 17000 + "secret.txt", 404),  # longer than any Windows path
            ("/" + "../" * 2000 + "secret.txt", 301),
            ("/" + "%2e%2e/" * 2000 + "secret.txt", 404),
        ])

    @unittest.skipUnless(WINE, "names that only Windows reads specially")
    def test_windows_only_names(self):
        self.check([
            ("/PUBLIC~1/a.txt", 404),          # the short name of the site folder is beside it
            ("/docs/PUBLIC~1/a.txt", 404),
            ("/APP~1/secret.txt", 404),
            ("/...", 404), ("/..%20", 404), ("/.%20.", 404), ("/docs/...", 404),
            ("/..%20/secret.txt", 404), ("/...%5csecret.txt", 404),
            ("/%2e%2e%2e/secret.txt", 404),
            ("/a*b", 500), ("/a%3Fb", 500), ("/a%3Cb", 500), ("/a%7Cb", 500), ("/a%22b", 500),
        ])
        # A name the system refuses is the asker's doing, not trouble on the
        # server's side: nothing is logged for it.
        self.assertNotIn(b"http: error", self.server.stderr())

    @unittest.skipUnless(WINE, "Windows trims trailing dots and spaces")
    def test_trailing_dots_and_spaces_stay_inside(self):
        for target in ("/a.txt.", "/a.txt%20", "/a.txt.%20.", "/docs./readme.txt", "/docs%20/readme.txt"):
            resp, _ = self.fetch(target)
            self.assertIn(resp.status, (200, 404), target)
            if resp.status == 200:
                self.assertIn(resp.body, (b"alpha\n", b"readme\n"), target)
