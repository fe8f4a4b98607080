#!/usr/bin/env python3
"""Long-running load and fault scenarios against the real binary (not part of
the normal test run; scripts/soak.sh runs it inside its own network namespace).

Each scenario runs two identical rounds. After each round the server must
still answer, its open descriptors must be back to the baseline, and after
the second round its resident memory must not have grown past the first
round's (allocators keep freed memory, so rounds are compared, not the start).
Nothing may be logged but the lines a scenario expects.

    soak.py --exe build/release/sitebox [--wine] [--connections N] [-k name]
"""
import argparse
import os
import re
import resource
import selectors
import shutil
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from harness import HOST, PORT, Reader, connect  # noqa: E402

BIG = 16 * 1024 * 1024
GET = b"GET / HTTP/1.1\r\nHost: h\r\n\r\n"
LOG_LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def rst_close(s):
    # SO_LINGER 0: the close sends a reset, as a vanishing peer does.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


class Soak:
    def __init__(self, args):
        self.args = args
        self.wine = args.wine
        self.failures = []
        self.figures = []
        self.server = None

    # -- the server ----------------------------------------------------------
    def site(self):
        files = {"index.html": "hi\n", "small.txt": "x" * 1000, "big.bin": None, "listed": None}
        for i in range(500):
            files["listed/entry-%04d.txt" % i] = "e"
        return files

    def start(self, preexec=None):
        self.server = harness.Server(self.site(), preexec=preexec)
        # The big file is made sparse-free but cheaply, outside make_tree.
        os.rmdir(os.path.join(self.server.public, "big.bin"))
        self.write_big("big.bin", BIG)
        self.server.start()
        return self.server

    def write_big(self, name, size, byte=b"b"):
        path = os.path.join(self.server.public, name)
        with open(path + ".tmp", "wb") as f:
            chunk = byte * (1 << 20)
            for _ in range(size // len(chunk)):
                f.write(chunk)
        os.replace(path + ".tmp", path)
        return path

    def stop(self):
        if self.server:
            self.server.stop()
            self.server.cleanup()
            self.server = None

    def pid_fds(self):
        if self.wine:
            return None  # sockets live in wineserver: nothing to count here
        return len(os.listdir("/proc/%d/fd" % self.server.proc.pid))

    def rss_kb(self):
        with open("/proc/%d/status" % self.server.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def answers(self):
        try:
            s = connect(timeout=20)
            try:
                s.sendall(GET)
                return Reader(s).response().body == b"hi\n"
            finally:
                s.close()
        except OSError:
            return False

    def log_lines(self):
        out = []
        for line in self.server.stderr().splitlines():
            m = LOG_LINE.match(line)
            out.append(m.group(1) if m else line)
        return out

    # -- checks ----------------------------------------------------------------
    def fail(self, scenario, text):
        self.failures.append("%s: %s" % (scenario, text))
        print("   FAIL", text, flush=True)

    def reach_every_worker(self):
        # Each worker thread sets up its event loop's descriptors with its
        # first connection. Which worker takes a connection depends on the
        # processor it came in on and on how loaded the workers are, so
        # enough connections held at once make sure every worker has, before
        # a baseline is taken.
        socks = [connect(timeout=20) for _ in range(32)]
        try:
            for s in socks:
                s.sendall(GET)
                Reader(s).response()
        finally:
            for s in socks:
                s.close()
        end, fds = time.time() + 5, self.pid_fds()
        while fds is not None and time.time() < end:
            time.sleep(0.1)
            now = self.pid_fds()
            if now == fds:
                break
            fds = now

    def settle(self, scenario, base_fds):
        if not self.answers():
            self.fail(scenario, "server does not answer")
            return
        if base_fds is None:
            return
        end = time.time() + 10
        fds = self.pid_fds()
        while fds > base_fds and time.time() < end:
            time.sleep(0.1)
            fds = self.pid_fds()
        if fds > base_fds:
            self.fail(scenario, "descriptors %d, baseline %d" % (fds, base_fds))

    def run(self, name, body, allowed_log=()):
        print("== %s" % name, flush=True)
        self.start()
        try:
            self.reach_every_worker()
            base = self.pid_fds()
            rss = []
            for rnd in (1, 2):
                t0 = time.time()
                note = body(rnd)
                self.settle(name, base)
                rss.append(self.rss_kb())
                print("   round %d: %.1fs, rss %d KiB, fds %s%s" % (
                    rnd, time.time() - t0, rss[-1], self.pid_fds(), (", " + note) if note else ""), flush=True)
            if rss[1] > rss[0] * 1.10 + 4096:
                self.fail(name, "memory grew from %d KiB to %d KiB between rounds" % (rss[0], rss[1]))
            for line in self.log_lines():
                if not any(re.match(p, line) for p in allowed_log):
                    self.fail(name, "unexpected log line %r" % line[:200])
            self.figures.append((name, base, self.pid_fds(), rss))
        finally:
            if self.server.proc.poll() is not None:
                self.fail(name, "server ended with status %s" % self.server.proc.returncode)
            self.stop()

    # -- scenarios -------------------------------------------------------------
    def open_idle(self, n):
        """n keep-alive connections, each after one answered request."""
        socks, sel = [], selectors.DefaultSelector()
        for i in range(n):
            s = socket.socket()
            s.setblocking(True)
            s.settimeout(30)
            s.connect((HOST, PORT))
            s.setblocking(False)
            socks.append(s)
            sel.register(s, selectors.EVENT_READ, [b""])
            try:
                s.send(GET)
            except BlockingIOError:
                pass
        pending = n
        deadline = time.time() + 120
        while pending and time.time() < deadline:
            for key, _ in sel.select(1):
                try:
                    b = key.fileobj.recv(65536)
                except (BlockingIOError, ConnectionResetError):
                    b = b""
                key.data[0] += b
                if key.data[0].endswith(b"\r\n\r\nhi\n") or not b:
                    sel.unregister(key.fileobj)
                    pending -= 1
        sel.close()
        return socks, pending

    def idle_connections(self, rnd):
        n = self.args.connections
        before = self.rss_kb()
        socks, pending = self.open_idle(n)
        if pending:
            self.fail("idle", "%d of %d connections got no reply" % (pending, n))
        held = self.rss_kb()
        fds = self.pid_fds()
        if not self.answers():
            self.fail("idle", "no answer while %d connections are held" % n)
        # They are still usable after all that.
        for s in socks[:50]:
            s.setblocking(True)
            s.sendall(GET)
            if Reader(s).response().body != b"hi\n":
                self.fail("idle", "a held connection does not answer")
                break
        for s in socks:
            s.close()
        per = (held - before) * 1024 / n
        return "held %d, %.0f bytes per idle connection, fds while held %s" % (n, per, fds)

    def slow_peers(self, rnd):
        # 20 peers each send a request one byte a second (18 s); meanwhile
        # others are served at once.
        req = b"GET / HTTP/1.0\r\n\r\n"
        socks = [connect(timeout=60) for _ in range(20)]
        slow_ok = []
        start = time.time()

        def drip():
            for b in req:
                for s in socks:
                    s.send(bytes([b]))
                time.sleep(1)
            for s in socks:
                slow_ok.append(Reader(s).response().body == b"hi\n")

        t = threading.Thread(target=drip)
        t.start()
        worst = 0.0
        while t.is_alive():
            t0 = time.time()
            if not self.answers():
                self.fail("slow", "no answer while slow peers send")
            worst = max(worst, time.time() - t0)
            time.sleep(0.5)
        t.join()
        for s in socks:
            s.close()
        if slow_ok.count(True) != len(socks):
            self.fail("slow", "a slow peer got no reply")
        return "slowest other request %.3fs over %.0fs" % (worst, time.time() - start)

    def vanishing_peers(self, rnd):
        n = 300
        for i in range(n):
            # mid-head
            s = connect()
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nX-A: ")
            (rst_close if i % 2 else socket.socket.close)(s)
            # mid-body
            s = connect()
            s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000)
            (rst_close if i % 2 else socket.socket.close)(s)
            # mid-response: a 16 MiB file, a few KiB read
            s = connect()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            s.recv(4096)
            (rst_close if i % 2 else socket.socket.close)(s)
            # mid-response of a multi-range reply
            s = connect()
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=0-9999999,20000000-\r\n\r\n")
            s.recv(4096)
            rst_close(s)
        return "%d peers of each kind" % n

    def pipelined_flood(self, rnd):
        n = 2000 if self.wine else 20000  # Wine answers a few hundred a second
        s = connect(timeout=60)
        s.sendall(GET * n)
        # Counted on the raw stream: every reply is the same short one.
        data, deadline = b"", time.time() + 120
        while data.count(b"HTTP/1.1 200 OK\r\n") < n and time.time() < deadline:
            b = s.recv(1 << 20)
            if not b:
                break
            data += b
        s.close()
        got = data.count(b"HTTP/1.1 200 OK\r\n")
        if got != n or data.count(b"\r\n\r\nhi\n") != n:
            self.fail("pipelined", "%d of %d pipelined replies" % (got, n))
        # A peer that floods and never reads: the server must block, not buffer.
        hogs = []
        for _ in range(10):
            h = connect()
            h.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            h.setblocking(False)
            sent = 0
            deadline = time.time() + 5
            while time.time() < deadline and sent < 64 << 20:
                try:
                    sent += h.send(b"GET /small.txt HTTP/1.1\r\nHost: h\r\n\r\n" * 256)
                except BlockingIOError:
                    time.sleep(0.05)
            hogs.append(h)
        rss = self.rss_kb()
        for h in hogs:
            rst_close(h)
        return "%d pipelined; rss with 10 non-reading flooders %d KiB" % (n, rss)

    def big_heads(self, rnd):
        head = b"GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + b"a" * (1 << 20) + b"b" * 8192 + b"\r\n\r\n"
        socks = []
        for _ in range(16):
            s = connect(timeout=30)
            socks.append(s)

        def send(s):
            try:
                s.sendall(head)
            except OSError:
                pass

        threads = [threading.Thread(target=send, args=(s,)) for s in socks]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in socks:
            data = harness.read_all(s, 30)
            if not data.startswith(b"HTTP/1.1 431 "):
                self.fail("big-heads", "reply %r" % data[:60])
            s.close()
        return "16 heads of 1 MiB + 8 KiB at once"

    def changing_files(self, rnd):
        pub = self.server.public
        notes = []
        for what in ("truncate", "grow", "delete", "replace"):
            self.write_big("big.bin", BIG)
            s = connect(timeout=30)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            first = s.recv(65536)
            path = os.path.join(pub, "big.bin")
            if what == "truncate":
                os.truncate(path, 1000)
            elif what == "grow":
                with open(path, "ab") as f:
                    f.write(b"g" * (1 << 20))
            elif what == "delete":
                if self.wine:
                    os.truncate(path, 0)  # Windows opens deny delete; the truncate stands in
                os.remove(path)
            else:
                self.write_big("big.bin", 2 << 20, b"r")
            total = len(first) + len(harness.read_all(s, 30))
            s.close()
            notes.append("%s %d" % (what, total))
            # The next request sees the new state.
            r = harness.get("/big.bin")
            want = {"truncate": 1000, "grow": BIG + (1 << 20), "delete": None, "replace": 2 << 20}[what]
            if want is None:
                if r.status != 404:
                    self.fail("files", "deleted file answers %d" % r.status)
            elif len(r.body) != want:
                self.fail("files", "after %s the next reply has %d bytes, not %d" % (what, len(r.body), want))
        # A folder removed while it is listed.
        for _ in range(10):
            folder = os.path.join(pub, "listed")
            if not os.path.isdir(folder):
                harness.make_tree(folder, {"entry-%04d.txt" % i: "e" for i in range(500)})
            s = connect(timeout=30)
            s.sendall(b"GET /listed/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
            shutil.rmtree(folder, ignore_errors=True)
            data = harness.read_all(s, 30)
            s.close()
            if not data.startswith(b"HTTP/1.1 "):
                self.fail("files", "listing reply %r" % data[:40])
        return "bytes received while changed: " + ", ".join(notes)

    def descriptor_exhaustion(self):
        # Needs a build without UBSan's vptr check: with no descriptor left,
        # the sanitizer's own memory probe (a pipe) fails and it reports a
        # bad vptr that is not there. The release build is what soak.sh uses.
        print("== descriptor exhaustion", flush=True)
        name = "exhaustion"

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        self.start(preexec=low_limit)
        try:
            self.reach_every_worker()
            base = self.pid_fds()
            socks = []
            for _ in range(200):
                s = socket.socket()
                s.settimeout(5)
                try:
                    s.connect((HOST, PORT))
                    s.sendall(GET)
                except OSError:
                    pass
                socks.append(s)
            time.sleep(1.5)
            held = self.pid_fds()
            for s in socks:
                rst_close(s)
            # The accept loop backs off at most a second, then serves again.
            end = time.time() + 15
            while time.time() < end and not self.answers():
                time.sleep(0.2)
            self.settle(name, base)
            lines = self.log_lines()
            retry = [l for l in lines if re.match(rb"http: Accept error: .*; retrying in (5|10|20|40|80|160|320|640)ms$|"
                                                   rb"http: Accept error: .*; retrying in 1s$", l)]
            if not retry:
                self.fail(name, "no accept retry line logged: %r" % lines[:3])
            # With no descriptor to spare, "/" may open but its index page not,
            # and then its listing cannot be read either: that is reported.
            others = [l for l in lines if l not in retry and not l.startswith(b"http: error reading directory: ")]
            if others:
                self.fail(name, "unexpected log lines %r" % others[:3])
            print("   fds at limit %s, baseline %s, after %s; %d retry lines, first %r" % (
                held, base, self.pid_fds(), len(retry), retry[0] if retry else None), flush=True)
        finally:
            self.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--connections", type=int, default=0)
    ap.add_argument("-k", dest="only", action="append", default=[])
    args = ap.parse_args()
    if not args.connections:
        args.connections = 1000 if args.wine else 10000
    os.environ["SITEBOX_EXE"] = os.path.abspath(args.exe)
    harness.EXE = os.path.abspath(args.exe)
    harness.WINE = args.wine
    limit = raise_nofile()
    if limit < args.connections + 100:
        print("descriptor limit %d is below %d connections" % (limit, args.connections))
        return 2
    soak = Soak(args)
    scenarios = [
        ("idle", soak.idle_connections, ()),
        ("slow", soak.slow_peers, ()),
        ("vanishing", soak.vanishing_peers, ()),
        ("pipelined", soak.pipelined_flood, ()),
        ("big-heads", soak.big_heads, ()),
        ("files", soak.changing_files, (rb"http: error reading directory: .*",)),  # a folder removed mid-listing
    ]
    t0 = time.time()
    for name, body, allowed in scenarios:
        if args.only and name not in args.only:
            continue
        soak.run(name, body, allowed)
    if not args.wine and (not args.only or "exhaustion" in args.only):
        soak.descriptor_exhaustion()
    print("\nfigures (scenario, fds at baseline, fds after, rss KiB per round):")
    for f in soak.figures:
        print("  ", f)
    print("soak %s in %.0fs: %s" % ("wine" if args.wine else "native", time.time() - t0,
                                    "ok" if not soak.failures else "%d failures" % len(soak.failures)))
    for f in soak.failures:
        print("  ", f)
    return 1 if soak.failures else 0


if __name__ == "__main__":
    sys.exit(main())
