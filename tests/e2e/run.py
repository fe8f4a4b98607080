#!/usr/bin/env python3
"""Runs the end-to-end tests against one built binary.

    run.py --exe build/debug/sitebox            # native
    run.py --exe build/windows/sitebox.exe --wine
    run.py --exe ... -k redirect                # only tests whose name matches
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--build-dir", default="")
    ap.add_argument("-k", dest="pattern", action="append", default=[])
    ap.add_argument("-v", dest="verbose", action="store_true")
    args = ap.parse_args()
    os.environ["SITEBOX_EXE"] = os.path.abspath(args.exe)
    os.environ["SITEBOX_WINE"] = "1" if args.wine else ""
    if args.build_dir:
        os.environ["SITEBOX_BUILD_DIR"] = os.path.abspath(args.build_dir)
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    if args.pattern:
        loader.testNamePatterns = ["*%s*" % p for p in args.pattern]
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2 if args.verbose else 1).run(suite)
    # A test whose subtests fail counts once.
    failed = len({getattr(t, "test_case", t).id() for t, _ in result.failures + result.errors})
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print("e2e (%s): %d passed, %d failed, %d skipped" % ("wine" if args.wine else "native", passed, failed, skipped))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
