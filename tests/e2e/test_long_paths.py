"""Deep folders: a site nested far past Windows' 260-character limit is served
and listed, the program finds its public_html from a deep folder, and names
longer than any file system holds are simply not found.

Wine does not enforce the 260-character limit, so under Wine these tests show
that the long form of a path works and keeps Windows' name rules (a trailing
dot or space of the last element is dropped at every depth), not that the
plain form would fail; the form itself has unit tests of its own."""
import os
import unittest
import urllib.parse

import harness
from harness import Server, get
from test_listing import expected_page, raw_get
from test_startup import BANNER, missing_report

WINE = harness.WINE
# Five folders of 90 characters: with the temporary folder in front, every
# path below the deepest folder is well over 400 characters long.
FOLDERS = ["%d-%s" % (i, "deep-folder-name-" * 5 + "x" * (90 - 2 - 85)) for i in range(5)]
DEEP = "/".join(FOLDERS)
URL = "/" + urllib.parse.quote(DEEP)


class DeepSiteTest(harness.ServerTest):
    SITE = {
        DEEP + "/page.html": "<p>deep</p>\n",
        DEEP + "/notes.txt": "notes\n",
        DEEP + "/inner/index.html": "<p>inner index</p>\n",
        DEEP + "/" + "n" * 200 + ".txt": "a long name in a long path\n",
    }

    def test_paths_are_long(self):
        deepest = os.path.join(self.server.public, *FOLDERS, "n" * 200 + ".txt")
        self.assertGreater(len(deepest), 700)

    def test_files_are_served(self):
        cases = [(URL + "/page.html", "text/html; charset=utf-8", b"<p>deep</p>\n"),
                 (URL + "/notes.txt", "text/plain; charset=utf-8", b"notes\n"),
                 (URL + "/inner/", "text/html; charset=utf-8", b"<p>inner index</p>\n"),
                 (URL + "/" + "n" * 200 + ".txt", "text/plain; charset=utf-8", b"a long name in a long path\n")]
        for target, ctype, body in cases:
            with self.subTest(target=target[-30:]):
                r = get(target)
                self.assertEqual((r.status, r.header("Content-Type"), r.body), (200, ctype, body))
        r = get(URL + "/notes.txt", headers={"Range": "bytes=1-3"})
        self.assertEqual((r.status, r.body), (206, b"ote"))

    def test_folders_are_listed_and_redirected(self):
        r = raw_get(URL + "/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, expected_page([("page.html", False), ("notes.txt", False), ("inner", True),
                                                ("n" * 200 + ".txt", False)]))
        r = raw_get(URL)
        self.assertEqual((r.status, r.header("Location")), (301, FOLDERS[-1] + "/"))
        r = raw_get("/" + urllib.parse.quote("/".join(FOLDERS[:3])) + "/")
        self.assertEqual(r.body, expected_page([(FOLDERS[3], True)]))

    def test_missing_and_overlong_names_are_not_found(self):
        for target in (URL + "/missing.html", URL + "/missing/x.html", URL + "/notes.txt/x",
                       URL + "/" + "n" * 256, URL + "/" + "n" * 300 + "/x.txt"):
            with self.subTest(target=target[-30:]):
                r = get(target)
                self.assertEqual((r.status, r.body), (404, b"404 page not found\n"))

    def test_trailing_dots_and_spaces_as_in_short_paths(self):
        # Windows drops a trailing dot or space of the last element, and one
        # trailing dot of a folder's name, whatever the path's length; a
        # POSIX name keeps them, and no such file exists.
        targets = [URL + "/notes.txt.", URL + "/notes.txt%20", URL + "/notes.txt.%20.",
                   "/" + urllib.parse.quote("/".join(FOLDERS[:4])) + "/" + FOLDERS[4] + "./notes.txt"]
        for target in targets:
            with self.subTest(target=target[-20:]):
                r = get(target)
                self.assertEqual((r.status, r.body), (200, b"notes\n") if WINE else (404, b"404 page not found\n"))
        # A folder's trailing space is part of its name on Windows too.
        r = get("/" + urllib.parse.quote("/".join(FOLDERS[:4])) + "/" + FOLDERS[4] + "%20/notes.txt")
        self.assertEqual(r.status, 404)


class DeepProgramTest(unittest.TestCase):
    """The program started from a folder deeper than 260 characters."""
    FOLDER = "/".join("program-folder-%d-%s" % (i, "p" * 60) for i in range(4))

    def test_finds_its_public_html(self):
        with Server({"index.html": "found beside a deep program\n"}, folder_name=self.FOLDER) as s:
            self.assertGreater(len(s.public), 260)
            self.assertIsNone(s.proc.poll(), s.stdout())
            self.assertEqual(s.stdout(), BANNER)
            self.assertEqual(get("/").body, b"found beside a deep program\n")

    def test_reports_a_missing_public_html_by_its_whole_path(self):
        with Server(None, folder_name=self.FOLDER, wait_for_port=False) as s:
            self.assertEqual(s.wait(), 1)
            self.assertEqual(s.stdout(), missing_report(s))


if __name__ == "__main__":
    unittest.main()
