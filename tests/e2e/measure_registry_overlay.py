#!/usr/bin/env python3
"""Measures what reading the registry's content types costs the first file
reply of sitebox.exe under Wine, with a registry as big as a real one.

    unshare -n sh -c 'ip link set lo up; python3 tests/e2e/measure_registry_overlay.py \\
        --exe build/windows/sitebox.exe'

Makes a fresh Wine prefix in a temporary folder (its own wineserver, so run it
inside a private network namespace), writes --keys extension keys into
HKEY_CLASSES_ROOT (every third with a "Content Type"), and then, --runs times,
starts the program and times a first and a second request for the same small
file over one connection each. The table is built by the first file reply of
a process, so the difference of the two is the cost of the overlay. Prints the
median of each, for the bare prefix and the filled one.

A measurement, not a test: nothing here passes or fails on a time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINELOADER="/usr/lib/wine/wine64",
                PATH="/usr/lib/wine:" + os.environ.get("PATH", ""), DISPLAY="", WAYLAND_DISPLAY="")


def import_keys(prefix, count):
    lines = ["REGEDIT4", ""]
    for i in range(count):
        lines.append("[HKEY_CLASSES_ROOT\\.sbxm%05d]" % i)
        if i % 3 == 0:
            lines.append('"Content Type"="application/x-sbx-measure-%d"' % i)
        lines.append("")
    path = os.path.join(prefix, "keys.reg")
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["/usr/lib/wine/wine64", "reg", "import", "Z:" + path.replace("/", "\\")], check=True,
                   env=wine_env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def timed_get(harness):
    start = time.perf_counter()
    r = harness.get("/a.txt")
    elapsed = time.perf_counter() - start
    assert r.status == 200 and r.header("Content-Type") == "text/plain; charset=utf-8", r.status_line
    return elapsed


def measure(harness, runs):
    first, second = [], []
    for _ in range(runs):
        with harness.Server({"a.txt": "measured\n"}):
            first.append(timed_get(harness))
            second.append(timed_get(harness))
    return statistics.median(first), statistics.median(second)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--keys", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()

    prefix = tempfile.mkdtemp(prefix="sitebox-registry-")
    os.environ.update(SITEBOX_EXE=os.path.abspath(args.exe), SITEBOX_WINE="1", **{
        k: v for k, v in wine_env(prefix).items() if k.startswith("WINE")})
    sys.path.insert(0, HERE)
    import harness

    script = os.path.join(ROOT, "scripts", "wine-prefix.sh")
    subprocess.run([script, "up", prefix], check=True)
    try:
        bare = measure(harness, args.runs)
        t0 = time.perf_counter()
        import_keys(prefix, args.keys)
        imported = time.perf_counter() - t0
        filled = measure(harness, args.runs)
    finally:
        subprocess.run([script, "down", prefix])
        shutil.rmtree(prefix, ignore_errors=True)
    print("keys written: %d (a third with a Content Type) in %.1f s" % (args.keys, imported))
    for name, (first, second) in (("bare prefix", bare), ("%d keys" % args.keys, filled)):
        print("%-12s first reply %6.1f ms, second %5.1f ms, overlay %6.1f ms (medians of %d runs)"
              % (name, first * 1000, second * 1000, (first - second) * 1000, args.runs))


if __name__ == "__main__":
    main()
