#!/usr/bin/env python3
"""Work per reply, counted rather than timed: user-space instructions and
system calls, for sitebox, other sitebox binaries, h2o, and nginx and
lighttpd for reference, on bench.py's one-connection workloads (same folder,
same peer configuration):

    unshare -n sh -c 'ip link set lo up; python3 bench/syscalls.py --exe build/release/sitebox'
    ... syscalls.py --exe build/release/sitebox --old-exe prev=/tmp/prev/sitebox
    ... syscalls.py --exe build/release/sitebox --peer h2o -k 404 --runs 1

The workloads ("seq" in bench.py): requests sent one after another on one
keep-alive connection, as a browser's connection sends them (send one, read
its whole reply, send the next), or a new connection for each (Connection:
close, read until the server closes). The client is bench/sequential.c.
The keep-alive connection is opened for the warm-up and closed after the
count, so neither falls inside it.

For each run, workload and server:
  - instructions: user space only, the server's code and its libraries,
    not the kernel's work for its system calls (no hardware counters on
    these machines, so no perf): callgrind's count over two runs of the
    server, one with --warmup requests and --requests more, one with the
    warm-up alone, each counted from start to end (valgrind writes its
    count when the server ends on SIGTERM); the difference over --requests.
    Start-up and end cancel out. callgrind follows one process: nginx runs
    as one (master_process off) for it; h2o's helper process, which waits
    for crash reports, is left out. valgrind runs a process's threads one at
    a time, which may change work that depends on timing.
    --zero-dump counts in one run instead: counters zeroed after the warm-up
    (callgrind_control -z), dumped after the count (callgrind_control -d).
    h2o does not answer callgrind_control (vgdb) here, so it cannot be
    counted that way; for sitebox and nginx the two ways agree within 1 %
    (lighttpd's work once a second falls into a count or not, either way).
  - system calls: the server runs natively; after the warm-up, strace -c -f
    is attached to every process of the server and all their threads
    (nginx's master and workers), the requests are sent, and strace stops;
    its counts over the replies.
After the last reply both counts go on for a moment (SETTLE), so that what
a server does after sending a reply (closing a connection, going back to
wait) falls inside them.

The runs go in rounds as in bench.py: each round counts every workload on
every server. The table holds the medians over the runs and their spread,
(max - min) / median; then, per workload, the median count of each system
call per reply (calls that failed, such as a read that finds nothing yet,
also in a row of their own). -v shows every run's figures too. The tables are
Markdown.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

SETTLE = 0.2  # seconds the count goes on after the last reply


def requests_of(w, args):
    """The counted and warm-up requests of workload w: fewer for the ones
    whose replies take far more work (bench.SEQ_FEWER)."""
    fewer = bench.SEQ_FEWER.get(w[0], 1)
    return max(1, args.requests // fewer), max(1, args.warmup // fewer)


def drive(w, args, begin, end):
    """Workload w's warm-up, begin(), the counted requests, a moment, end(): the replies counted."""
    def finish():
        time.sleep(SETTLE)
        end()
    counted, warmup = requests_of(w, args)
    replies, _ = bench.run_sequential(w, ["-n", str(counted)], begin, finish, warmup)
    return replies


def callgrind(server, tmp, extra=()):
    """The server started under callgrind, and the name its dumps will have."""
    folder = os.path.join(tmp, "callgrind")
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "callgrind.out.%p")
    p = server.start([shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=" + out] + list(extra),
                     one_process=True)
    # valgrind makes its dump file at start, for root alone; the count is
    # written into it at the end, when h2o has switched to nobody.
    dump = out.replace("%p", str(p.pid))
    os.chmod(dump, 0o666)
    return p, dump


def dumped_total(dump):
    """The instructions a callgrind dump counted; the dump is removed."""
    with open(dump) as f:
        total = int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1))
    os.remove(dump)
    return total


def callgrind_total(server, w, args, tmp, counted):
    """All user-space instructions of one run of the server under callgrind,
    from its start to its end, with the warm-up and `counted` more requests."""
    p, dump = callgrind(server, tmp, ["--vgdb=no"])
    try:
        bench.run_sequential(w, ["-n", str(counted)], warmup=requests_of(w, args)[1])
        time.sleep(SETTLE)
    finally:
        # valgrind writes the dump when the server ends, also by a signal.
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise SystemExit("%s did not end on SIGTERM under callgrind" % server.name)
        bench.wait_port(False)
    return dumped_total(dump)


def zero_dump_instructions(server, w, args, tmp):
    """Instructions per reply in one run: counters zeroed after the warm-up and dumped after the count."""
    # The pipes callgrind_control talks through go in the folder rather than
    # in /tmp, so that they go with it when the server is killed.
    pipes = os.path.join(tmp, "callgrind", "vgdb-pipe")
    p, dump = callgrind(server, tmp, ["--vgdb-prefix=" + pipes])
    try:
        def control(flag):
            # In a session of its own, so that its vgdb goes with it when it has to be stopped.
            c = subprocess.Popen(["callgrind_control", "--vgdb-prefix=" + pipes, flag, str(p.pid)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                if c.wait(30):
                    raise SystemExit("callgrind_control %s failed for %s" % (flag, server.name))
            except subprocess.TimeoutExpired:
                os.killpg(c.pid, signal.SIGKILL)
                c.wait()
                raise SystemExit("%s does not answer callgrind_control %s" % (server.name, flag))
        replies = drive(w, args, lambda: control("-z"), lambda: control("-d"))
    finally:
        p.kill()
        p.wait()
        bench.wait_port(False)
    return dumped_total(dump + ".1") / replies


def count_instructions(server, w, args, tmp):
    """User-space instructions per reply, from callgrind."""
    if args.zero_dump:
        return zero_dump_instructions(server, w, args, tmp)
    # A run with the counted requests less one without them.
    counted = requests_of(w, args)[0]
    return (callgrind_total(server, w, args, tmp, counted) - callgrind_total(server, w, args, tmp, 0)) / counted


def wait_traced(pids, timeout=10):
    """Waits until every thread of the processes has a tracer."""
    end = time.time() + timeout
    while time.time() < end:
        tracers = []
        for pid in pids:
            for task in os.listdir("/proc/%d/task" % pid):
                try:
                    with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                        tracers.append(int(re.search(r"^TracerPid:\s+(\d+)", f.read(), re.M).group(1)))
                except FileNotFoundError:
                    pass  # a thread that ended
        if all(tracers):
            return
        time.sleep(0.01)
    raise SystemExit("strace did not attach to every thread of %s" % pids)


def count_syscalls(server, w, args, tmp):
    """strace -c -f over the counted requests: {system call: calls per reply}, {system call: failed calls per reply}."""
    out = os.path.join(tmp, "strace.out")
    p = server.start()
    strace = []
    try:
        pids = bench.process_tree(p.pid)

        def begin():
            strace.append(subprocess.Popen(["strace", "-f", "-c", "-o", out]
                                           + [a for pid in pids for a in ("-p", str(pid))],
                                           stderr=subprocess.DEVNULL))
            wait_traced(pids)

        def end():
            strace[0].send_signal(signal.SIGINT)
            strace[0].wait()
        replies = drive(w, args, begin, end)
    finally:
        if strace and strace[0].poll() is None:
            strace[0].kill()
            strace[0].wait()
        server.stop(p)
    calls, failed = {}, {}
    with open(out) as f:
        for line in f:
            # % time, seconds, usecs/call, calls, [errors,] syscall
            fields = line.split()
            if len(fields) in (5, 6) and fields[3].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3]) / replies
                if len(fields) == 6:
                    failed[fields[-1]] = int(fields[4]) / replies
    return calls, failed


def spread(values):
    """(max - min) / median, in %."""
    med = statistics.median(values)
    return 100.0 * (max(values) - min(values)) / med if med else 0.0


def print_tables(workloads, servers, results, args):
    what = []
    if not args.no_instructions:
        what.append("user-space instructions (callgrind)")
    if not args.no_syscalls:
        what.append("system calls (strace -c -f)")
    print("Per reply: %s; median of %d run%s and spread, (max - min) / median." % (
        " and ".join(what), args.runs, "s" if args.runs > 1 else ""))
    print("%d requests counted after %d of warm-up%s.\n" % (
        args.requests, args.warmup, "; instructions zeroed and dumped by callgrind_control" if args.zero_dump else ""))
    head = ["workload", "server"]
    if not args.no_instructions:
        head += ["instructions", "spread"]
    if not args.no_syscalls:
        head += ["system calls", "spread"]
    if args.verbose:
        head += ["every run"]
    print("| " + " | ".join(head) + " |")
    print("|---|---|" + "---:|" * (len(head) - 2 - args.verbose) + "---|" * args.verbose)
    for w in workloads:
        for s in servers:
            runs = results[(w[0], s.name)]
            row, every = [w[0], s.name], []
            if not args.no_instructions:
                ins = [r["instructions"] for r in runs]
                row += ["{:,.0f}".format(statistics.median(ins)), "%.1f %%" % spread(ins)]
                every.append(" ".join("{:,.0f}".format(v) for v in ins))
            if not args.no_syscalls:
                calls = [sum(r["calls"].values()) for r in runs]
                row += ["%.2f" % statistics.median(calls), "%.1f %%" % spread(calls)]
                every.append(" ".join("%.2f" % v for v in calls))
            if args.verbose:
                row.append(" / ".join(every))
            print("| " + " | ".join(row) + " |")
    if args.no_syscalls:
        return
    print("\nSystem calls per reply, by call (%s; a call whose median is below %g in every column is left out):"
          % ("every run" if args.verbose else "medians", args.min))
    for w in workloads:
        columns = {}
        for s in servers:
            runs = results[(w[0], s.name)]
            column = {}  # name: every run's count
            for name in {k for r in runs for k in r["calls"]}:
                column[name] = [r["calls"].get(name, 0) for r in runs]
            for name in {k for r in runs for k in r["failed"]}:
                column[name + ", failed"] = [r["failed"].get(name, 0) for r in runs]
            columns[s.name] = column
        def cell(counts):
            return " ".join("%.3f" % v for v in counts) if args.verbose else "%.3f" % statistics.median(counts)
        medians = {(s.name, k): statistics.median(v) for s in servers for k, v in columns[s.name].items()}
        names = sorted({k for (_, k), v in medians.items() if v >= args.min},
                       key=lambda k: (-sum(medians.get((s.name, k.replace(", failed", "")), 0) for s in servers), k))
        print("\n" + w[0])
        print("| system call | " + " | ".join(s.name for s in servers) + " |")
        print("|---|" + "---:|" * len(servers))
        for name in names:
            print("| %s | " % name + " | ".join(cell(columns[s.name].get(name, [0] * args.runs)) for s in servers)
                  + " |")
        print("| all | " + " | ".join(cell([sum(r["calls"].values()) for r in results[(w[0], s.name)]])
                                     for s in servers) + " |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", required=True, help="the sitebox binary to count")
    ap.add_argument("--old-exe", action="append", default=[], metavar="NAME=PATH",
                    help="another sitebox binary to count beside it (repeatable)")
    ap.add_argument("--peer", action="append", choices=bench.PEERS,
                    help="peers to count (repeatable; default: h2o, nginx and lighttpd)")
    ap.add_argument("-k", dest="only", action="append", default=[],
                    help="the workloads whose name contains this text (repeatable; default: all)")
    ap.add_argument("--runs", type=int, default=3, help="runs to take the median of")
    ap.add_argument("--requests", type=int, default=1000, help="counted requests")
    ap.add_argument("--warmup", type=int, default=200, help="requests before the count")
    ap.add_argument("--zero-dump", action="store_true",
                    help="count instructions in one run with callgrind_control -z and -d (not h2o)")
    ap.add_argument("--no-instructions", action="store_true", help="count no instructions (no callgrind)")
    ap.add_argument("--no-syscalls", action="store_true", help="count no system calls (no strace)")
    ap.add_argument("--min", type=float, default=0.001, help="leave out system calls rarer than this per reply")
    ap.add_argument("-v", dest="verbose", action="store_true", help="also print every run's figures")
    args = ap.parse_args()
    if args.zero_dump and "h2o" in (args.peer or ["h2o"]):
        raise SystemExit("h2o does not answer callgrind_control: give --peer without h2o with --zero-dump")
    workloads = [w for w in bench.WORKLOADS if w[1] == "seq" and (not args.only or any(k in w[0] for k in args.only))]
    if not workloads:
        raise SystemExit("no sequential workload matches %s" % args.only)
    if args.no_instructions and args.no_syscalls:
        raise SystemExit("nothing to count")
    if not args.no_instructions and not shutil.which("valgrind"):
        raise SystemExit("callgrind needs valgrind (scripts/deps.sh installs it)")
    tmp = tempfile.mkdtemp(prefix="sitebox-syscalls-")
    try:
        bench.make_site(tmp)
        servers = bench.make_servers(tmp, args.exe, args.old_exe, args.peer or ["h2o", "nginx", "lighttpd"])
        for server in servers:
            bench.check_statuses(server, workloads)
        results = {(w[0], s.name): [] for w in workloads for s in servers}
        for r in range(args.runs):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for w in workloads:
                for server in order:
                    figures = {}
                    if not args.no_instructions:
                        figures["instructions"] = count_instructions(server, w, args, tmp)
                    if not args.no_syscalls:
                        figures["calls"], figures["failed"] = count_syscalls(server, w, args, tmp)
                    results[(w[0], server.name)].append(figures)
                    said = []
                    if "instructions" in figures:
                        said.append("{:,.0f} instructions".format(figures["instructions"]))
                    if "calls" in figures:
                        said.append("%.2f system calls" % sum(figures["calls"].values()))
                    print("run %d, %s, %s: %s" % (r + 1, w[0], server.name, ", ".join(said)), file=sys.stderr,
                          flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print_tables(workloads, servers, results, args)


if __name__ == "__main__":
    main()
