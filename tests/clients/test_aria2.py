"""aria2c splits a 50 MB download over four connections; the pieces join up."""
import hashlib
import os
import re

from common import ClientTest, url_of, run

BIG = "big/fifty megabytes.bin"
BIG_SIZE = 50 * 1000 * 1000


class Aria2SplitTest(ClientTest):
    PROGRAMS = ("aria2c",)
    BIG = (BIG, BIG_SIZE)

    def test_split_download_over_four_connections(self):
        dest = os.path.join(self.work, "aria2")
        log = os.path.join(self.work, "aria2.log")
        p = run(["aria2c", "--no-conf", "-q", "-x4", "-s4", "-k1M", "--file-allocation=none",
                 "--allow-overwrite=true", "--auto-file-renaming=false", "--log", log, "--log-level=debug",
                 "-d", dest, "-o", "big.bin", url_of(BIG)], timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace"))

        def digest(path):
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            return h.hexdigest()

        self.assertEqual(os.path.getsize(os.path.join(dest, "big.bin")), BIG_SIZE)
        self.assertEqual(digest(os.path.join(dest, "big.bin")), digest(self.server.path(BIG)))
        # The split really happened: four connections of their own; the first
        # asks for the whole file and is cut where the next piece begins, the
        # other three ask by range.
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        starts = set(re.findall(r"Range: bytes=(\d+)-", text))
        self.assertGreaterEqual(len(starts), 3, sorted(starts))
        cuids = set(re.findall(r"CUID#(\d+) - Connecting to 127\.0\.0\.1", text))
        self.assertGreaterEqual(len(cuids), 4, sorted(cuids))
