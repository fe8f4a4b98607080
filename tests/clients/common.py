"""Shared pieces of the client tests: the server over the fixture site and the
rule for clients that are not installed."""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402  (tests/e2e/harness.py)
import fixture  # noqa: E402

BASE = "http://%s:%d" % (harness.HOST, harness.PORT)
IN_CI = os.environ.get("CI") == "true"
ARTIFACTS = os.environ.get("SITEBOX_CLIENTS_OUT") or os.path.join(harness.BUILD_DIR or "/tmp", "clients-artifacts")


def require(testcase, *programs):
    """Skips (locally) or fails (in CI) when a client program is missing."""
    missing = [p for p in programs if not (shutil.which(p) or os.access(p, os.X_OK))]
    if not missing:
        return
    msg = "not installed: %s" % ", ".join(missing)
    if IN_CI:
        raise AssertionError(msg + " (CI must install every client)")
    msg += "; skipping %s in this local run" % testcase.__name__
    print("clients: " + msg, file=sys.stderr)
    raise unittest.SkipTest(msg)


def url_of(rel):
    """The URL path of a fixture file, percent-encoded the way a browser would."""
    from urllib.parse import quote
    return BASE + "/" + quote(rel, safe="/")


def run(cmd, timeout=120, **kw):
    """Runs a client; returns the CompletedProcess with its output as bytes."""
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, **kw)


class FixtureServer(harness.Server):
    """The program serving the fixture site (plus an optional big file)."""

    def __init__(self, video=True, big=None):
        super().__init__({})
        self.has_video = fixture.build_site(self.public, video=video)
        if big:
            rel, size = big
            fixture.build_big(os.path.join(self.public, *rel.split("/")), size)

    def path(self, rel):
        return os.path.join(self.public, *rel.split("/"))

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()


class ClientTest(unittest.TestCase):
    """Tests of one client against one server over the fixture."""
    PROGRAMS = ()
    VIDEO = False
    BIG = None

    @classmethod
    def setUpClass(cls):
        require(cls, *cls.PROGRAMS)
        if cls.VIDEO:
            require(cls, "ffmpeg")
        cls.server = FixtureServer(video=cls.VIDEO, big=cls.BIG)
        try:
            cls.server.start()
        except BaseException:
            cls.server.stop()
            cls.server.cleanup()
            raise
        cls.work = os.path.join(cls.server.tmp, "client")
        os.makedirs(cls.work)

    def tearDown(self):
        # Clients that drop connections mid-reply (aria2c ending its first
        # request, Chromium's media loader) must neither crash the server nor
        # make it log: its log is for failures of its own.
        self.assertIsNone(self.server.proc.poll(), "the server ended during the test")
        self.assertEqual(self.server.stderr().decode(errors="replace"), "")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.cleanup()
