"""Headless Chromium (Debian's, driven by Playwright) against the fixture site.

browser.mjs does the browsing once for the whole class and reports what it
saw; each test here judges one behaviour of that session."""
import json
import os
import unittest

from common import ClientTest, BASE, ARTIFACTS, HERE, IN_CI, run, url_of, fixture

CHROMIUM = os.environ.get("SITEBOX_CHROMIUM", "/usr/bin/chromium")


class BrowserTest(ClientTest):
    PROGRAMS = ("node", CHROMIUM)
    VIDEO = True

    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
            msg = "playwright-core is not installed in tests/clients (scripts/clients-test.sh runs npm ci)"
            if IN_CI:
                raise AssertionError(msg)
            raise unittest.SkipTest(msg)
        super().setUpClass()
        os.makedirs(ARTIFACTS, exist_ok=True)
        try:
            p = run(["node", os.path.join(HERE, "browser.mjs"), "--base", BASE, "--site", cls.server.public,
                     "--out", ARTIFACTS, "--chromium", CHROMIUM, "--live", fixture.LIVE_PAGE,
                     "--video", fixture.VIDEO], timeout=300, cwd=HERE)
        except BaseException:
            cls.tearDownClass()
            raise
        cls.log = p.stderr.decode(errors="replace")
        try:
            cls.seen = json.loads(p.stdout)
        except ValueError:
            cls.seen = {"error": "browser.mjs printed no result (exit %d)\n%s" % (p.returncode, cls.log[-4000:])}

    def setUp(self):
        self.assertNotIn("error", self.seen, self.seen.get("error"))

    def responses(self, rel):
        return [r for r in self.seen["responses"] if r["url"] == url_of(rel)]

    def test_pages_load_without_errors_or_failed_requests(self):
        self.assertEqual(self.seen["console"], [])
        self.assertEqual(self.seen["pageErrors"], [])
        self.assertEqual(self.seen["failed"], [])
        bad = [r for r in self.seen["responses"] if r["status"] >= 400]
        self.assertEqual(bad, [])
        index = self.seen["index"]
        self.assertEqual(index["title"], "sitebox fixture")
        self.assertEqual((index["bodyColor"], index["h1Color"]), ("rgb(12, 34, 56)", "rgb(150, 40, 20)"))
        self.assertIn("img/tile.png", index["background"])
        self.assertEqual([(i["src"], i["complete"], i["width"], i["height"]) for i in index["images"]],
                         [("img/caf%C3%A9%20au%20lait.png", True, 96, 64), ("img/dot.png", True, 16, 16)])

    def test_module_and_wasm_run(self):
        self.assertEqual(self.seen["index"]["module"], "module ok: 5")
        self.assertEqual(self.seen["index"]["wasm"], "add(20, 22) = 42")
        # Module scripts and instantiateStreaming insist on these types.
        types = {rel: [r["contentType"] for r in self.responses(rel)]
                 for rel in ("js/app.js", "js/lib/math.mjs", "wasm/add.wasm")}
        self.assertEqual(types["wasm/add.wasm"], ["application/wasm"])
        for rel in ("js/app.js", "js/lib/math.mjs"):
            self.assertEqual(len(types[rel]), 1, rel)
            self.assertRegex(types[rel][0], r"^(text|application)/javascript", rel)

    def test_video_plays_and_seeks_with_ranges(self):
        v = self.seen["video"]
        self.assertIsNone(v.get("error"), v.get("error"))
        self.assertGreater(v["played"], 0.5)
        self.assertAlmostEqual(v["seekedTo"], 3.2, delta=0.01)
        self.assertAlmostEqual(v["duration"], fixture.VIDEO_SECONDS, delta=0.2)
        self.assertEqual((v["width"], v["height"]), (160, 120))
        size = os.path.getsize(self.server.path(fixture.VIDEO))
        got = self.responses(fixture.VIDEO)
        partial = [r for r in got if r["status"] == 206]
        self.assertTrue(partial, got)
        for r in partial:
            self.assertRegex(r["contentRange"], r"^bytes \d+-\d+/%d$" % size)
            self.assertTrue(r["range"] and r["range"].startswith("bytes="), r)

    def test_listing_links_lead_to_their_files(self):
        got = self.seen["listing"]
        names = sorted(fixture.DOCS)  # paths under docs/, folders by their files
        top = sorted({n[len("docs/"):].split("/")[0] + ("/" if n.count("/") > 1 else "") for n in names},
                     key=lambda s: s.rstrip("/").encode())
        self.assertEqual([e["text"] for e in got], top)
        for e in got:
            with self.subTest(link=e["href"]):
                self.assertEqual(e["status"], 200)
                self.assertTrue(e["matches"], e)
        hrefs = {e["text"]: e["href"] for e in got}
        self.assertEqual(hrefs["日本語 ☃.txt"], "%E6%97%A5%E6%9C%AC%E8%AA%9E%20%E2%98%83.txt")
        self.assertEqual((hrefs["#1.txt"], hrefs["50%.txt"]), ("%231.txt", "50%25.txt"))

    def test_reload_revalidates_and_sees_changes(self):
        r = self.seen["reload"]
        self.assertEqual((r["first"]["status"], r["first"]["text"]), (200, "version 1"))
        # Unchanged: Chromium revalidates with If-Modified-Since and gets 304.
        self.assertEqual((r["unchanged"]["status"], r["unchanged"]["text"]), (304, "version 1"))
        self.assertTrue(r["unchanged"]["ifModifiedSince"])
        self.assertEqual((r["changed"]["status"], r["changed"]["text"]), (200, "version 2"))
        self.assertNotEqual(r["changed"]["lastModified"], r["unchanged"]["ifModifiedSince"])
        self.assertEqual((r["again"]["status"], r["again"]["text"]), (304, "version 2"))

    def test_screenshots_were_taken(self):
        for name in ("index.png", "listing.png"):
            with open(os.path.join(ARTIFACTS, name), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)
