#!/usr/bin/env python3
"""Many connections at once, with requests racing on one file while another
thread rewrites it (run under ThreadSanitizer by scripts/tsan.sh). Every reply
must be well framed and carry one of the file's versions, or be cut short
when the file shrank under it; the server must still answer afterwards.

    concurrency.py --exe PATH [--seconds 20] [--clients 64]
"""
import argparse
import os
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from harness import Reader, connect  # noqa: E402

VERSIONS = [bytes([65 + i]) * size for i, size in enumerate((10, 3000, 70000, 300000))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--clients", type=int, default=64)
    args = ap.parse_args()
    harness.EXE = os.path.abspath(args.exe)
    site = {"index.html": "hi\n", "race.txt": VERSIONS[0], "dir/a.txt": "a"}
    errors, counts = [], {"ok": 0, "short": 0}
    lock = threading.Lock()
    with harness.Server(site) as server:
        path = os.path.join(server.public, "race.txt")
        stop = time.time() + args.seconds

        def writer():
            while time.time() < stop:
                v = random.choice(VERSIONS)
                # Replaced whole: a reply that opened the old file keeps it, so
                # every body holds exactly one version.
                with open(path + ".new", "wb") as f:
                    f.write(v)
                os.replace(path + ".new", path)
                harness.make_tree(server.public, {"dir/b%d.txt" % random.randrange(50): "b"})

        def client():
            while time.time() < stop:
                try:
                    s = connect(timeout=20)
                    r = Reader(s)
                    for _ in range(random.randrange(1, 8)):
                        target = random.choice(["/race.txt", "/race.txt", "/dir/", "/", "/race.txt"])
                        extra = "Range: bytes=0-4,100-200\r\n" if random.random() < 0.2 else ""
                        s.sendall(("GET %s HTTP/1.1\r\nHost: h\r\n%s\r\n" % (target, extra)).encode())
                        try:
                            resp = r.response()
                        except (EOFError, ConnectionResetError):
                            with lock:
                                counts["short"] += 1  # the file shrank under the reply: cut short
                            break
                        if target == "/race.txt" and resp.status == 200 and not extra:
                            body = resp.body
                            if not body or body != body[:1] * len(body):
                                with lock:
                                    errors.append("mixed body of %d bytes" % len(body))
                        with lock:
                            counts["ok"] += 1
                    s.close()
                except OSError as e:
                    with lock:
                        errors.append("client: %r" % e)

        threads = [threading.Thread(target=writer)] + [threading.Thread(target=client) for _ in range(args.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        alive = harness.get("/").body == b"hi\n"
        log = server.stderr()
    print("replies %d, cut short %d, errors %d, server answers afterwards: %s" % (
        counts["ok"], counts["short"], len(errors), alive))
    for e in errors[:10]:
        print("  ", e)
    if log.strip():
        print("server log:\n" + log.decode(errors="replace")[:20000])
    return 0 if alive and not errors and b"ThreadSanitizer" not in log and b"panic" not in log else 1


if __name__ == "__main__":
    sys.exit(main())
