#!/usr/bin/env python3
"""Runs the real-client tests (curl, wget, aria2c, headless Chromium) against
one built binary. Normally started by scripts/clients-test.sh, which installs
playwright-core and gives the run a network namespace of its own.

    run.py --exe build/debug/sitebox [--out DIR] [-k pattern] [-v]
    run.py --exe build/windows/sitebox.exe --wine
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class CountingResult(unittest.TextTestResult):
    """Counts passes itself: a class skipped in setUpClass runs no test."""
    passes = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passes += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--out", default="", help="folder for screenshots (default: beside the binary)")
    ap.add_argument("-k", dest="pattern", action="append", default=[])
    ap.add_argument("-v", dest="verbose", action="store_true")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    os.environ["SITEBOX_EXE"] = exe
    os.environ["SITEBOX_WINE"] = "1" if args.wine else ""
    os.environ["SITEBOX_BUILD_DIR"] = os.path.dirname(exe)
    os.environ["SITEBOX_CLIENTS_OUT"] = os.path.abspath(args.out or os.path.join(os.path.dirname(exe), "clients-artifacts"))
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    if args.pattern:
        loader.testNamePatterns = ["*%s*" % p for p in args.pattern]
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2 if args.verbose else 1,
                                     resultclass=CountingResult).run(suite)
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    passed = result.passes
    print("screenshots in %s" % os.environ["SITEBOX_CLIENTS_OUT"])
    print("clients (%s): %d passed, %d failed, %d skipped" % ("wine" if args.wine else "native", passed, failed, skipped))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
