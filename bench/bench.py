#!/usr/bin/env python3
"""sitebox against nginx on the same folder, one after the other on
127.0.0.1:8080: in each round the two take turns on every workload. Prints
the medians over the rounds and their ratios.

    unshare -n sh -c 'ip link set lo up; python3 bench/bench.py --exe build/release/sitebox'

WORKLOADS is a table: append a row to measure another kind of request.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

# name, path, wrk connections, extra wrk header lines
WORKLOADS = [
    ("1 KiB file, 64 connections", "/1k.bin", 64, []),
    ("64 KiB file, 64 connections", "/64k.bin", 64, []),
    ("100 MiB file, 4 connections (throughput)", "/100m.bin", 4, []),
    ("404 for a missing file, 64 connections", "/missing.txt", 64, []),
    ("301 for a folder without its slash, 64 conn.", "/docs", 64, []),
    ("304 for If-Modified-Since, 64 connections", "/cond.bin", 64,
     ["If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"]),
    ("one 100-byte range, 64 connections", "/64k.bin", 64, ["Range: bytes=1000-1099"]),
    ("3-part multipart range, 64 connections", "/64k.bin", 64, ["Range: bytes=0-99,1000-1099,5000-5099"]),
    ("listing of a 10,000-member folder, 16 conn.", "/many/", 16, []),
]
COND_TIME = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT: cond.bin's time, so both servers answer 304

NGINX_CONF = """worker_processes 2;
daemon off;
error_log stderr crit;
pid {tmp}/nginx.pid;
events {{ worker_connections 20000; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path {tmp}/body;
  server {{ listen 127.0.0.1:8080; root {root}; location /many/ {{ autoindex on; }} }}
}}
"""


def wait_port(up, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        s = socket.socket()
        ok = s.connect_ex(("127.0.0.1", 8080)) == 0
        s.close()
        if ok == up:
            return
        time.sleep(0.02)
    raise SystemExit("port 8080 did not become %s" % ("busy" if up else "free"))


def start(kind, tmp, exe):
    if kind == "sitebox":
        p = subprocess.Popen([os.path.join(tmp, "app", os.path.basename(exe))], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             env=dict(os.environ, PATH="/nonexistent"))
    else:
        p = subprocess.Popen(["nginx", "-c", os.path.join(tmp, "nginx.conf")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    wait_port(True)
    return p


def stop(p):
    p.send_signal(signal.SIGTERM if p.args[0] == "nginx" else signal.SIGKILL)
    p.wait()
    wait_port(False)


def wrk(path, conns, duration, headers=()):
    extra = [a for h in headers for a in ("-H", h)]
    out = subprocess.run(["wrk", "-t2", "-c%d" % conns, "-d%ds" % duration] + extra + ["http://127.0.0.1:8080" + path],
                         capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    return rps


def rss_kib(pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as f:
            total += int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return total


def idle_memory(kind, p, n=10000):
    pids = [p.pid] + [int(x) for x in subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True,
                                                     text=True).stdout.split()]
    before = rss_kib(pids)
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", 8080))
        s.sendall(b"GET /1k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        socks.append(s)
    for s in socks:
        s.recv(4096)
    time.sleep(0.5)
    after = rss_kib(pids)
    for s in socks:
        s.close()
    return (after - before) * 1024.0 / n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("-k", dest="only", action="append", default=[],
                    help="run only the workloads whose name contains this text (repeatable)")
    ap.add_argument("--no-memory", action="store_true", help="skip the idle-connection memory measurement")
    ap.add_argument("-v", dest="verbose", action="store_true", help="also print every round's figures")
    args = ap.parse_args()
    workloads = [w for w in WORKLOADS if not args.only or any(k in w[0] for k in args.only)]
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    tmp = tempfile.mkdtemp(prefix="sitebox-bench-")
    os.chmod(tmp, 0o755)  # nginx's workers run as nobody: a 0700 folder makes every reply a 403
    root = os.path.join(tmp, "app", "public_html")
    os.makedirs(root)
    shutil.copy2(args.exe, os.path.join(tmp, "app"))
    for name, size in (("1k.bin", 1024), ("64k.bin", 65536), ("100m.bin", 100 << 20)):
        with open(os.path.join(root, name), "wb") as f:
            f.write(os.urandom(size))
    os.makedirs(os.path.join(root, "docs"))  # the redirect workload's folder
    with open(os.path.join(root, "cond.bin"), "wb") as f:
        f.write(os.urandom(1024))
    os.utime(os.path.join(root, "cond.bin"), (COND_TIME, COND_TIME))
    many = os.path.join(root, "many")
    os.makedirs(many)
    for i in range(10000):
        open(os.path.join(many, "member %05d & notes.txt" % i), "wb").close()
    os.makedirs(os.path.join(tmp, "body"))
    with open(os.path.join(tmp, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=tmp, root=root))
    results = {(w[0], k): [] for w in workloads for k in ("sitebox", "nginx")}
    memory = {"sitebox": [], "nginx": []}
    try:
        for r in range(args.rounds):
            order = ("sitebox", "nginx") if r % 2 == 0 else ("nginx", "sitebox")
            # The two servers take turns on each workload, one right after the
            # other: a shared machine's slow phases last seconds to minutes,
            # and a whole round of one server could fall into one of them.
            for name, path, conns, headers in workloads:
                for kind in order:
                    p = start(kind, tmp, args.exe)
                    try:
                        results[(name, kind)].append(wrk(path, conns, args.duration, headers))
                    finally:
                        stop(p)
            if not args.no_memory:
                for kind in order:
                    # A fresh process, warmed up briefly: after the other
                    # workloads, how much freed memory each server happens to
                    # hold would decide the figure more than the connections.
                    p = start(kind, tmp, args.exe)
                    try:
                        wrk("/1k.bin", 64, 1)
                        memory[kind].append(idle_memory(kind, p))
                    finally:
                        stop(p)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%-45s %14s %14s %7s" % ("workload (requests/s, median)", "sitebox", "nginx", "ratio"))
    for name, _, _, _ in workloads:
        a = statistics.median(results[(name, "sitebox")])
        b = statistics.median(results[(name, "nginx")])
        digits = 1 if b < 100 else 0  # the 100 MiB file makes a few requests a second
        print("%-45s %14.*f %14.*f %7.2f" % (name, digits, a, digits, b, a / b))
        if args.verbose:
            for kind in ("sitebox", "nginx"):
                print("    %-8s %s" % (kind, " ".join("%.*f" % (digits, x) for x in results[(name, kind)])))
    if args.no_memory:
        return
    a, b = statistics.median(memory["sitebox"]), statistics.median(memory["nginx"])
    print("%-45s %14.0f %14.0f %7.2f" % ("bytes per idle keep-alive connection (10,000)", a, b, a / b))


if __name__ == "__main__":
    main()
