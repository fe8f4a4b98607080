#!/usr/bin/env python3
"""sitebox against nginx, lighttpd and h2o on the same folder, one after the
other on 127.0.0.1:8080: in each round the servers take turns on every
workload, in an order that rotates from round to round. Prints the medians
over the rounds and the ratios of the sitebox under test to each other server.

    unshare -n sh -c 'ip link set lo up; python3 bench/bench.py --exe build/release/sitebox'

Run it in a network namespace of its own, as above: port 8080 may be taken by
someone else's server on a shared machine.

More sitebox binaries run beside the one under test, each as a column of its
own, e.g. the previous commit's build:

    ... bench.py --exe build/release/sitebox --old-exe prev=/tmp/prev/sitebox

One workload in about a minute (-k picks workloads by part of their name and
is repeatable; --quick is one round of 3 seconds; --peer narrows the peers):

    ... bench.py --exe build/release/sitebox -k "new connection" --quick
    ... bench.py --exe build/release/sitebox -k "1 KiB file" --peer lighttpd -v

On a machine of two cores, --pin runs each server on core 0 and the clients
(wrk with one thread, curl, the sequential client) on core 1, so that the
server's CPU decides the figures rather than how the two share the cores:

    ... bench.py --exe build/release/sitebox --old-exe prev=/tmp/prev/sitebox --pin --rounds 5

For each workload the table shows, per server:
  - "seq" workloads, one connection whose requests go one after another
    (send one, read its whole reply, send the next; bench/sequential.c),
    or with Connection: close a new connection for each: requests/s and
    CPU per 1,000 replies (each count after 100 warm-up requests);
  - wrk workloads: requests/s, the server's CPU time (user + system, summed
    over its processes and threads, from /proc/PID/stat over the measured
    window only) per 1,000 replies counted by wrk, and wrk's p99 latency;
  - "curl": one transfer per connection, one after the other: MB/s (10^6 B)
    and CPU per 1,000 replies;
  - "start": milliseconds from spawning the server until a GET first gets a
    200 (polling connect), median of --starts starts per round;
  - "memory": bytes of resident memory per idle keep-alive connection, with
    10,000 connections open;
  - "burst": KiB of resident memory a server keeps, over what it held
    before, once a burst of connections that each sent half a head (a
    request line and a 3,000-byte field) has ended.
Ratios are sitebox / peer: above 1 is better for requests/s and MB/s, below 1
is better for CPU, latency, start time and memory. -v prints every round.

WORKLOADS is a table: append a row to measure another kind of request.
Instructions and system calls per reply, counted rather than timed, for the
"seq" workloads: bench/syscalls.py. What the new-connection workload allows
any server on this machine: bench/floor.c, run as an --old-exe beside the
others.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

COND_TIME = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT: cond.bin's and 1k.bin's time, so every server answers 304
IF_MODIFIED = "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"

# The files a page of a real site brings, laid by make_site: (path, bytes).
# Folders two to four deep, names of 10 to 40 bytes, a space and a non-ASCII
# letter in names, pages, style sheets, scripts, a font, images, a search
# index; some small enough to go out with their head, most not.
PAGE_FILES = [
    ("guides/index.html", 12000),
    ("guides/getting-started/installing-on-windows.html", 18000),
    ("guides/caf\u00e9-menu.html", 9000),
    ("assets/css/site.min.css", 24000),
    ("assets/css/print.css", 1900),
    ("assets/js/app.bundle.js", 60000),
    ("assets/js/vendor/highlight-11.9.min.js", 45000),
    ("assets/fonts/source-sans-3-regular.woff2", 38000),
    ("assets/img/logo.svg", 1500),
    ("assets/img/photos/team offsite 2024.jpg", 85000),
    ("assets/img/icons/favicon-32x32.png", 1200),
    ("search/search-index.json", 120000),
]
# What a browser asks for to show such a page, in turn on one connection: the
# page, what it loads, a folder's index page, and two names that are not
# there (a touch icon, a script's source map). sequential.c's targets: a
# status in front of a path that must answer other than 200.
PAGE_TARGETS = " ".join([
    "/guides/getting-started/installing-on-windows.html",
    "/assets/css/site.min.css",
    "/assets/css/print.css",
    "/assets/js/vendor/highlight-11.9.min.js",
    "/assets/js/app.bundle.js",
    "/assets/fonts/source-sans-3-regular.woff2",
    "/assets/img/logo.svg",
    "/assets/img/photos/team%20offsite%202024.jpg",
    "/assets/img/icons/favicon-32x32.png",
    "404/apple-touch-icon.png",
    "/search/search-index.json",
    "404/assets/js/app.bundle.js.map",
    "/guides/",
    "/guides/caf%C3%A9-menu.html",
])

# name, tool, path (for "seq", targets as sequential.c takes them), wrk
# connections, extra request header lines, expected status
WORKLOADS = [
    # One connection, one request after another (bench/sequential.c); with
    # Connection: close, one new connection per request. bench/syscalls.py
    # counts these.
    ("1 KiB file, keep-alive", "seq", "/1k.bin", 1, [], 200),
    ("404, keep-alive", "seq", "/missing.txt", 1, [], 404),
    ("304 (If-Modified-Since), keep-alive", "seq", "/1k.bin", 1, [IF_MODIFIED], 304),
    ("1 KiB file, new connection each", "seq", "/1k.bin", 1, ["Connection: close"], 200),
    ("a real page's paths in turn, keep-alive", "seq", PAGE_TARGETS, 1, [], 200),
    ("listing of a 10,000-member folder, keep-alive", "seq", "/many/", 1, [], 200),
    ("1 KiB file, 64 connections", "wrk", "/1k.bin", 64, [], 200),
    ("new connection per request, 1 KiB, 64 conn.", "wrk", "/1k.bin", 64, ["Connection: close"], 200),
    ("64 KiB file, 64 connections", "wrk", "/64k.bin", 64, [], 200),
    ("100 MiB file, 4 connections (throughput)", "wrk", "/100m.bin", 4, [], 200),
    ("100 MiB file, one connection (curl)", "curl", "/100m.bin", 1, [], 200),
    ("404 for a missing file, 64 connections", "wrk", "/missing.txt", 64, [], 404),
    ("301 for a folder without its slash, 64 conn.", "wrk", "/docs", 64, [], 301),
    ("304 for If-Modified-Since, 64 connections", "wrk", "/cond.bin", 64, [IF_MODIFIED], 304),
    ("one 100-byte range, 64 connections", "wrk", "/64k.bin", 64, ["Range: bytes=1000-1099"], 206),
    ("3-part multipart range, 64 connections", "wrk", "/64k.bin", 64,
     ["Range: bytes=0-99,1000-1099,5000-5099"], 206),
    ("listing of a 10,000-member folder, 16 conn.", "wrk", "/many/", 16, [], 200),
    ("start to first 200", "start", "/1k.bin", 1, [], 200),
    ("bytes per idle keep-alive connection (10,000)", "memory", "/1k.bin", 10000, [], 200),
    ("memory kept after a burst of 5,000 half-sent heads", "burst", "/1k.bin", 5000, [], 200),
]

# Sequential workloads whose replies take far more work than the others':
# their counts use this many times fewer requests.
SEQ_FEWER = {"listing of a 10,000-member folder, keep-alive": 50}

# What each tool measures: metric name and number format.
METRICS = {
    "seq": [("requests/s", "%.0f"), ("CPU ms per 1,000 replies", "%.1f")],
    "wrk": [("requests/s", "%.0f"), ("CPU ms per 1,000 replies", "%.1f"), ("p99 latency, ms", "%.2f")],
    "curl": [("MB/s", "%.0f"), ("CPU ms per 1,000 replies", "%.0f")],
    "start": [("ms to first 200", "%.1f")],
    "memory": [("bytes per connection", "%.0f")],
    "burst": [("KiB kept", "%.0f")],
}

NGINX_WORKERS = 2
NGINX_CONF = """worker_processes %d;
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
""" % NGINX_WORKERS

# One process (lighttpd's default), no access log (mod_accesslog is not
# loaded), the file sent by sendfile. max-fds is capped by the hard limit on
# open files; lighttpd takes a third of it for connections unless told. The
# type table is Debian's, built from /etc/mime.types like sitebox's (once,
# by make_site: built at each start, it would take most of the start-up
# time): without a type for a name, lighttpd sends no Last-Modified and never
# answers 304.
# No stat cache, as nginx runs without open_file_cache: sitebox may keep no
# names, handles or status between requests, and the peers should look each
# file up anew too. (lighttpd still keeps a file's handle open from one
# request to the next: bench/syscalls.py shows no openat per request.)
LIGHTTPD_CONF = """server.modules = ("mod_dirlisting")
include "{tmp}/mime.conf"
server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = 8080
server.errorlog = "{tmp}/lighttpd-error.log"
server.max-keep-alive-requests = 1000000
server.max-keep-alive-idle = 60
server.max-fds = {fds}
server.max-connections = {conns}
server.network-backend = "sendfile"
server.stat-cache-engine = "disable"
$HTTP["url"] =~ "^/many/" {{ dir-listing.activate = "enable" }}
"""

# As many event loops as nginx has workers (and sitebox has worker threads,
# one per core); h2o writes no access log unless given one, and its errors go
# to its standard error. h2o opens the file for every request: what it keeps
# of a lookup lasts one turn of its event loop, its default. Started as root,
# it switches to a user of its own, as nginx's workers do. It starts a helper
# process that waits for crash reports and does nothing per request.
H2O_CONF = """user: nobody
num-threads: %d
max-connections: {conns}
listen:
  host: 127.0.0.1
  port: 8080
hosts:
  default:
    paths:
      /:
        file.dir: {root}
      /many:
        file.dir: {root}/many
        file.dirlisting: ON
""" % NGINX_WORKERS

PEERS = ("nginx", "lighttpd", "h2o")


# --pin: the servers run on core 0, this script and its clients (wrk, curl,
# the sequential client) on core 1. The server is pinned between fork and
# exec with the call taskset makes, so that the start-up time does not
# include an exec of taskset.
PIN_SERVER, PIN_CLIENT = 0, 1
PINNED = False
SEQUENTIAL = None  # the sequential client, once make_site has built it


def pin():
    allowed = os.sched_getaffinity(0)
    if not {PIN_SERVER, PIN_CLIENT} <= allowed:
        raise SystemExit("--pin needs cores %d and %d; this process may use %s"
                         % (PIN_SERVER, PIN_CLIENT, sorted(allowed)))
    global PINNED
    os.sched_setaffinity(0, {PIN_CLIENT})  # inherited by every client started from here
    PINNED = True


def pin_server():
    """Run in the server's process between fork and exec."""
    os.sched_setaffinity(0, {PIN_SERVER})


class Server:
    """One server to measure: a sitebox binary (copied beside the site) or a peer."""

    def __init__(self, name, tmp, exe=None):
        self.name, self.tmp = name, tmp
        if exe:
            self.argv = [os.path.join(tmp, "app", "sitebox" if name == "sitebox" else "sitebox-" + name)]
            shutil.copy2(exe, self.argv[0])
        elif name == "nginx":
            self.argv = ["nginx", "-c", os.path.join(tmp, "nginx.conf")]
        elif name == "h2o":
            self.argv = ["h2o", "-c", os.path.join(tmp, "h2o.conf")]
        else:
            self.argv = ["lighttpd", "-D", "-f", os.path.join(tmp, "lighttpd.conf")]
        self.is_sitebox = exe is not None
        # Under callgrind, which follows one process, nginx runs as one (no
        # master: one worker's work); every other server is one process.
        self.one_process_argv = self.argv
        if name == "nginx" and not exe:
            self.one_process_argv = ["nginx", "-c", os.path.join(tmp, "nginx-one.conf")]

    def spawn(self, wrapper=(), one_process=False):
        """Starts the server (under `wrapper`, e.g. valgrind, when given) without waiting for it."""
        # PATH leads nowhere, so sitebox's browser launch finds no browser.
        env = dict(os.environ, PATH="/nonexistent") if self.is_sitebox else None
        return subprocess.Popen(list(wrapper) + (self.one_process_argv if one_process else self.argv),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                preexec_fn=pin_server if PINNED else None)

    def start(self, wrapper=(), one_process=False):
        p = self.spawn(wrapper, one_process)
        wait_port(True, 60 if wrapper else 10)
        # nginx's master listens before it starts its workers: measuring
        # without them would leave out their CPU time and system calls.
        while self.name == "nginx" and not one_process and len(process_tree(p.pid)) < 1 + NGINX_WORKERS:
            time.sleep(0.01)
        for pid in process_tree(p.pid) if PINNED else []:
            if os.sched_getaffinity(pid) != {PIN_SERVER}:
                raise SystemExit("%s's process %d is not pinned to core %d" % (self.name, pid, PIN_SERVER))
        return p

    def stop(self, p):
        # sitebox has no quiet way to stop; nginx's master takes its workers along on SIGTERM.
        p.send_signal(signal.SIGKILL if self.is_sitebox else signal.SIGTERM)
        p.wait()
        wait_port(False)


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


def process_tree(pid):
    """The process and all its descendants (nginx's workers); threads are counted in their process."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        for task in os.listdir("/proc/%d/task" % p):
            try:
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
            except FileNotFoundError:
                pass
    return pids


def cpu_seconds(pids):
    """User + system time of the processes, all their threads included."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15 of stat(5))
    return total / os.sysconf("SC_CLK_TCK")


def tcp_opens():
    """Connections accepted so far in this network namespace."""
    with open("/proc/net/snmp") as f:
        head, values = [line.split() for line in f if line.startswith("Tcp:")]
    return int(values[head.index("PassiveOpens")])


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def run_wrk(path, conns, duration, headers=()):
    """requests/s, replies, p99 in ms and the problems wrk reported."""
    extra = [a for h in headers for a in ("-H", h)]
    # Pinned, wrk has one core: a second thread would only take turns with the first.
    threads = 1 if PINNED else 2
    # A 100 MiB reply or a long listing can take longer than wrk's usual 2 s
    # timeout on a busy machine; a timeout would leave it out of the latencies.
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % conns, "-d%ds" % duration, "--latency", "--timeout", "10s"]
                         + extra + ["http://127.0.0.1:8080" + path], capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    replies = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s|m)\b", out)
    problems = {}
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if errors:
        for kind, n in zip(("connect errors", "read errors", "write errors", "timeouts"), errors.groups()):
            if int(n):
                problems[kind] = int(n)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non2xx:
        problems["non-2xx/3xx replies"] = int(non2xx.group(1))
    return rps, replies, to_ms(*p99.groups()) if p99 else float("nan"), problems


def measure_wrk(server, p, w, duration, problems):
    name, _, path, conns, headers, status = w
    pids = process_tree(p.pid)
    opens, cpu = tcp_opens(), cpu_seconds(pids)
    rps, replies, p99, found = run_wrk(path, conns, duration, headers)
    cpu, opens = cpu_seconds(pids) - cpu, tcp_opens() - opens
    if status >= 400:
        found.pop("non-2xx/3xx replies", None)  # that is what this workload asks for
    # wrk reconnects when the server ends a connection: a close workload must
    # open one connection per reply, a keep-alive workload none beyond its
    # own and the one wrk opens first to try the address.
    per_reply = (opens - conns - 1) / max(replies, 1)
    if "Connection: close" in headers and per_reply < 0.99:
        found["connections per reply, not 1"] = round(per_reply, 3)
    if "Connection: close" not in headers and per_reply > 0.01:
        found["connections per reply, not ~0"] = round(per_reply, 3)
    for kind, n in found.items():
        problems.setdefault((name, server.name, kind), []).append(n)
    return [rps, 1e6 * cpu / max(replies, 1), p99]


def run_sequential(w, counted, begin=lambda: None, end=lambda: None, warmup=100):
    """Workload w's requests one after another (bench/sequential.c): `warmup`
    of them, then begin(), then the counted ones (counted: ["-n", N] or
    ["-d", SECONDS]), then end() while a keep-alive connection is still open.
    Returns the counted replies and the seconds they took."""
    _, _, path, _, headers, status = w
    argv = [SEQUENTIAL, "-p", "-w", str(warmup), "-s", str(status)] + counted
    for h in headers:
        argv += ["-c"] if h == "Connection: close" else ["-H", h]
    client = subprocess.Popen(argv + path.split(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if client.stdout.readline() != "warm\n":
            raise SystemExit("the sequential client stopped during the warm-up of %s" % w[0])
        begin()
        client.stdin.write("go\n")
        client.stdin.flush()
        done = re.match(r"replies (\d+) seconds ([\d.]+)", client.stdout.readline())
        if not done:
            raise SystemExit("the sequential client stopped during %s" % w[0])
        end()
    finally:
        client.stdin.close()
        client.wait()
    return int(done.group(1)), float(done.group(2))


def measure_seq(p, w, duration):
    """Requests/s and CPU per 1,000 replies of one connection's requests, one after another."""
    pids = process_tree(p.pid)
    cpu = []
    replies, seconds = run_sequential(w, ["-d", str(duration)], lambda: cpu.append(cpu_seconds(pids)),
                                      lambda: cpu.append(cpu_seconds(pids)))
    return [replies / seconds, 1e6 * (cpu[1] - cpu[0]) / replies]


def measure_curl(server, p, w, duration, problems):
    """One transfer per connection, one after the other, for `duration` seconds."""
    name, _, path, _, headers, status = w
    extra = [a for h in headers for a in ("-H", h)]
    pids = process_tree(p.pid)
    cpu, size, seconds, replies = cpu_seconds(pids), 0, 0.0, 0
    end = time.time() + duration
    while time.time() < end or replies == 0:
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download} %{time_total}"]
                             + extra + ["http://127.0.0.1:8080" + path], capture_output=True, text=True).stdout
        code, got, took = out.split()
        if int(code) != status:
            problems.setdefault((name, server.name, "status %s" % code), []).append(1)
        size, seconds, replies = size + int(got), seconds + float(took), replies + 1
    cpu = cpu_seconds(pids) - cpu
    return [size / seconds / 1e6, 1e6 * cpu / replies]


def get_status(path, headers=(), timeout=5):
    """Status code of one GET on a new connection, or None when nothing answers yet."""
    s = socket.socket()
    s.settimeout(timeout)
    try:
        if s.connect_ex(("127.0.0.1", 8080)) != 0:
            return None
        head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n" % (
            path, "".join(h + "\r\n" for h in headers))
        s.sendall(head.encode())
        reply = s.recv(64)
        return int(reply.split()[1]) if reply.startswith(b"HTTP/1.") else None
    except OSError:
        return None
    finally:
        s.close()


def measure_start(server, w, starts):
    """Median milliseconds from spawning the server to the first 200, over `starts` starts."""
    samples = []
    for _ in range(starts):
        t0 = time.perf_counter()
        p = server.spawn()
        try:
            while get_status(w[2]) != 200:
                if p.poll() is not None or time.perf_counter() - t0 > 10:
                    raise SystemExit("%s did not answer 200 after starting" % server.name)
                time.sleep(0.0002)
            samples.append(1000 * (time.perf_counter() - t0))
        finally:
            server.stop(p)
    return [statistics.median(samples)]


def rss_kib(pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as f:
            total += int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return total


def warmed_rss(p, w):
    """The server's processes and their resident KiB after a brief warm-up:
    how much freed memory each server happens to hold would otherwise decide
    the figures more than the connections."""
    pids = process_tree(p.pid)
    run_wrk(w[2], 64, 1)
    return pids, rss_kib(pids)


def measure_memory(p, w):
    """Resident bytes per idle keep-alive connection, each of which had one reply."""
    pids, before = warmed_rss(p, w)
    socks = []
    for _ in range(w[3]):
        s = socket.create_connection(("127.0.0.1", 8080))
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % w[2]).encode())
        socks.append(s)
    for s in socks:
        s.recv(4096)
    time.sleep(0.5)
    after = rss_kib(pids)
    for s in socks:
        s.close()
    return [(after - before) * 1024.0 / w[3]]


def measure_burst(p, w):
    """KiB of resident memory kept, over what the server held before, once
    a burst of connections each holding half a head has ended."""
    pids, before = warmed_rss(p, w)
    socks = []
    for _ in range(w[3]):
        s = socket.create_connection(("127.0.0.1", 8080))
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nX-Half: %s" % (w[2], "v" * 3000)).encode())
        socks.append(s)
    time.sleep(0.5)
    for s in socks:
        s.close()
    time.sleep(2)
    return [rss_kib(pids) - before]


def make_site(tmp):
    """The folder every server serves, and the peers' configurations."""
    os.chmod(tmp, 0o755)  # nginx's workers run as nobody: a 0700 folder makes every reply a 403
    root = os.path.join(tmp, "app", "public_html")
    os.makedirs(root)
    for name, size in (("1k.bin", 1024), ("64k.bin", 65536), ("100m.bin", 100 << 20)):
        with open(os.path.join(root, name), "wb") as f:
            f.write(os.urandom(size))
    os.makedirs(os.path.join(root, "docs"))  # the redirect workload's folder
    with open(os.path.join(root, "cond.bin"), "wb") as f:
        f.write(os.urandom(1024))
    os.utime(os.path.join(root, "cond.bin"), (COND_TIME, COND_TIME))
    # The sequential 304 asks for 1k.bin with a fixed If-Modified-Since.
    os.utime(os.path.join(root, "1k.bin"), (COND_TIME, COND_TIME))
    for name, size in PAGE_FILES:
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
    many = os.path.join(root, "many")
    os.makedirs(many)
    for i in range(10000):
        open(os.path.join(many, "member %05d & notes.txt" % i), "wb").close()
    os.makedirs(os.path.join(tmp, "body"))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # 10,000 idle connections
    with open(os.path.join(tmp, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=tmp, root=root))
    with open(os.path.join(tmp, "nginx-one.conf"), "w") as f:
        f.write("master_process off;\n" + NGINX_CONF.format(tmp=tmp, root=root))
    with open(os.path.join(tmp, "mime.conf"), "w") as f:
        f.write(subprocess.run(["/usr/share/lighttpd/create-mime.conf.pl"], capture_output=True, text=True,
                               check=True).stdout)
    with open(os.path.join(tmp, "lighttpd.conf"), "w") as f:
        f.write(LIGHTTPD_CONF.format(tmp=tmp, root=root, fds=hard, conns=hard - 100))
    with open(os.path.join(tmp, "h2o.conf"), "w") as f:
        f.write(H2O_CONF.format(tmp=tmp, root=root, conns=hard - 100))
    global SEQUENTIAL
    SEQUENTIAL = os.path.join(tmp, "sequential")
    subprocess.run(["gcc", "-O2", "-o", SEQUENTIAL, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "sequential.c")], check=True)


def make_servers(tmp, exe, old_exes, peers):
    """The sitebox under test, the other sitebox binaries (NAME=PATH) and the peers, in that order."""
    servers = [Server("sitebox", tmp, exe)]
    for given in old_exes:
        name, _, path = given.partition("=")
        if not re.fullmatch(r"[\w.-]+", name) or not path or name in [s.name for s in servers] + list(PEERS):
            raise SystemExit("--old-exe wants NAME=PATH with a new, plain NAME: %s" % given)
        servers.append(Server(name, tmp, path))
    return servers + [Server(n, tmp) for n in peers]


def check_statuses(server, workloads):
    """One request per workload before measuring: a wrongly set up peer would measure its error page."""
    p = server.start()
    try:
        for w in workloads:
            for target in w[2].split():
                path = target[target.index("/"):]
                want = int(target[:target.index("/")] or w[5])
                got = get_status(path, [h for h in w[4] if not h.startswith("Connection:")])
                if got != want:
                    raise SystemExit("%s answers %s for %s (%s), not %d" % (server.name, got, w[0], path, want))
    finally:
        server.stop(p)


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", required=True, help="the sitebox binary under test")
    ap.add_argument("--old-exe", action="append", default=[], metavar="NAME=PATH",
                    help="another sitebox binary to measure beside it, e.g. prev=/tmp/prev/sitebox (repeatable)")
    ap.add_argument("--peer", action="append", choices=PEERS,
                    help="measure only these peers (repeatable; default: all)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--duration", type=int, default=5, help="seconds per wrk or curl measurement")
    ap.add_argument("--starts", type=int, default=10, help="starts per round for the start-up workload")
    ap.add_argument("--quick", action="store_true", help="one round of 3 seconds")
    ap.add_argument("-k", dest="only", action="append", default=[],
                    help="run only the workloads whose name contains this text (repeatable)")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory measurements (idle connections, after a burst)")
    ap.add_argument("-v", dest="verbose", action="store_true", help="also print every round's figures")
    ap.add_argument("--pin", action="store_true",
                    help="run the servers on core %d and the clients on core %d, as taskset does"
                    % (PIN_SERVER, PIN_CLIENT))
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.duration = 1, 3
    return args


def show(fmt, value):
    """A figure in its metric's format, with one more digit for small whole numbers (the 100 MiB file)."""
    return ("%.1f" if fmt == "%.0f" and abs(value) < 100 else fmt) % value


def print_table(workloads, names, results, verbose):
    main, peers = names[0], names[1:]
    print("%-46s" % "workload, metric (median)" + "".join("%10s" % n[:9] for n in names)
          + "".join("%12s" % ("vs " + n)[:11] for n in peers))
    for w in workloads:
        print(w[0])
        for m, (metric, fmt) in enumerate(METRICS[w[1]]):
            med = {n: statistics.median(r[m] for r in results[(w[0], n)]) for n in names}
            print("%-46s" % ("  " + metric) + "".join("%10s" % show(fmt, med[n]) for n in names)
                  + "".join("%12.2f" % (med[main] / med[n]) if med[n] else "%12s" % "-" for n in peers))
            for i in range(len(results[(w[0], main)]) if verbose else 0):
                print("%-46s" % ("      round %d" % (i + 1)) + "".join("%10s" % show(fmt, results[(w[0], n)][i][m])
                                                                      for n in names))


def main():
    args = parse_args()
    workloads = [w for w in WORKLOADS if (not args.only or any(k in w[0] for k in args.only))
                 and not (args.no_memory and w[1] in ("memory", "burst"))]
    if not workloads:
        raise SystemExit("no workload matches %s" % args.only)
    if args.pin:
        pin()
    tmp = tempfile.mkdtemp(prefix="sitebox-bench-")
    problems = {}
    try:
        make_site(tmp)
        servers = make_servers(tmp, args.exe, args.old_exe, args.peer or PEERS)
        for server in servers:
            check_statuses(server, [w for w in workloads if w[1] != "start"])
        results = {(w[0], s.name): [] for w in workloads for s in servers}
        for r in range(args.rounds):
            # The servers take turns on each workload, one right after the
            # other: a shared machine's slow phases last seconds to minutes,
            # and a whole round of one server could fall into one of them.
            # Who goes first rotates, so no server always follows the same one.
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for w in workloads:
                for server in order:
                    if w[1] == "start":
                        figures = measure_start(server, w, args.starts)
                    else:
                        p = server.start()
                        try:
                            if w[1] == "memory":
                                figures = measure_memory(p, w)
                            elif w[1] == "burst":
                                figures = measure_burst(p, w)
                            elif w[1] == "seq":
                                figures = measure_seq(p, w, args.duration)
                            elif w[1] == "curl":
                                figures = measure_curl(server, p, w, args.duration, problems)
                            else:
                                figures = measure_wrk(server, p, w, args.duration, problems)
                        finally:
                            server.stop(p)
                    results[(w[0], server.name)].append(figures)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print_table(workloads, [s.name for s in servers], results, args.verbose)
    if problems:
        print("\nwrk, curl or the reconnection count reported (per round):")
        for (name, server, kind), counts in sorted(problems.items()):
            print("  %-46s %-10s %s: %s" % (name, server, kind, " ".join(str(c) for c in counts)))


if __name__ == "__main__":
    main()
