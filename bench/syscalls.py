#!/usr/bin/env python3
"""System calls and instructions per request, sitebox beside lighttpd, for the
1 KiB keep-alive workload and the new-connection-per-request workload of
bench.py (same folder, same peer configuration, same wrk command).

    unshare -n sh -c 'ip link set lo up; python3 bench/syscalls.py --exe build/release/sitebox'
    ... syscalls.py --exe build/release/sitebox --old-exe prev=/tmp/prev/sitebox --peer nginx -k 404

How it counts, per server and workload: the server is started and warmed up
with wrk for a second; then a counter is attached to all its processes and
threads while wrk runs for --duration seconds, and every count is divided by
the replies wrk counted.
  - system calls: perf's tracepoints (perf stat -e 'syscalls:sys_enter_*'),
    or strace -f -c where perf cannot read them (--tool strace forces it);
  - instructions: perf stat -e instructions where the CPU has that counter
    (user and kernel); else callgrind (valgrind) on a second run of the
    server, counters zeroed after the warm-up and dumped after wrk: user-space
    instructions only, the server's own code and its libraries, not the
    kernel's work for its system calls. Not for nginx (more than one process).
  - CPU ms per 1,000 replies, from /proc/PID/stat as in bench.py, over the
    counted run (perf's or strace's cost included: compare servers, not runs).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

DEFAULT_WORKLOADS = ["1 KiB file, 64 connections", "new connection per request, 1 KiB, 64 conn."]


def perf_works(event):
    out = subprocess.run(["perf", "stat", "-x,", "-e", event, "true"], capture_output=True, text=True)
    return out.returncode == 0 and "<not" not in out.stderr


def counted_run(counter, pids, w, duration):
    """One wrk run while `counter` (a perf or strace process) is attached:
    replies and CPU seconds; the counter is stopped after it."""
    time.sleep(1)  # attaching to every thread of every process takes a moment
    cpu = bench.cpu_seconds(pids)
    _, replies, _, _ = bench.run_wrk(w[2], w[3], duration, w[4])
    cpu = bench.cpu_seconds(pids) - cpu
    counter.send_signal(signal.SIGINT)
    counter.wait()
    return replies, cpu


def count_perf(pids, w, duration, events, out_file):
    """perf's counts over one wrk run: {event: count}, replies, CPU seconds."""
    perf = subprocess.Popen(["perf", "stat", "-x,", "-o", out_file, "-p", ",".join(map(str, pids))]
                            + [a for e in events for a in ("-e", e)])
    replies, cpu = counted_run(perf, pids, w, duration)
    counts = {}
    with open(out_file) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[0].isdigit():
                name = fields[2].replace("syscalls:sys_enter_", "")
                counts[name] = counts.get(name, 0) + int(fields[0])
    return counts, replies, cpu


def count_strace(pids, w, duration, out_file):
    """strace -f -c over one wrk run: {syscall: count}, replies, CPU seconds."""
    strace = subprocess.Popen(["strace", "-f", "-c", "-o", out_file] + [a for p in pids for a in ("-p", str(p))],
                              stderr=subprocess.DEVNULL)
    replies, cpu = counted_run(strace, pids, w, duration)
    counts = {}
    with open(out_file) as f:
        for line in f:
            # % time, seconds, usecs/call, calls, [errors,] syscall
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts, replies, cpu


def callgrind_instructions(server, w, duration, tmp):
    """User-space instructions per reply, from callgrind, or None for a server of several processes."""
    valgrind = shutil.which("valgrind")
    out = os.path.join(tmp, "callgrind.%p")
    p = server.start([valgrind, "--tool=callgrind", "--callgrind-out-file=" + out])
    try:
        if len(bench.process_tree(p.pid)) > 1:
            return None
        bench.run_wrk(w[2], w[3], 1, w[4])
        subprocess.run(["callgrind_control", "-z", str(p.pid)], capture_output=True, check=True)
        _, replies, _, _ = bench.run_wrk(w[2], w[3], duration, w[4])
        subprocess.run(["callgrind_control", "-d", str(p.pid)], capture_output=True, check=True)
        with open(out.replace("%p", str(p.pid)) + ".1") as f:
            return int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1)) / replies
    finally:
        server.stop(p)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", required=True, help="the sitebox binary to count")
    ap.add_argument("--old-exe", action="append", default=[], metavar="NAME=PATH",
                    help="another sitebox binary to count beside it (repeatable)")
    ap.add_argument("--peer", action="append", choices=bench.PEERS, help="peers to count (default: lighttpd)")
    ap.add_argument("-k", dest="only", action="append", default=[],
                    help="bench.py's wrk workloads whose name contains this text (default: 1 KiB keep-alive "
                         "and new connection per request)")
    ap.add_argument("--duration", type=int, default=3, help="seconds of wrk per count")
    ap.add_argument("--tool", choices=("perf", "strace"), help="how to count system calls (default: perf if it can)")
    ap.add_argument("--min", type=float, default=0.001, help="leave out system calls rarer than this per request")
    args = ap.parse_args()
    workloads = [w for w in bench.WORKLOADS if w[1] == "wrk" and any(k in w[0] for k in args.only or DEFAULT_WORKLOADS)]
    if not workloads:
        raise SystemExit("no wrk workload matches %s" % args.only)
    tool = args.tool or ("perf" if perf_works("syscalls:sys_enter_read") else "strace")
    perf_instructions = perf_works("instructions")
    tmp = tempfile.mkdtemp(prefix="sitebox-syscalls-")
    columns = []  # (workload, server name, {syscall: per reply}, CPU ms per 1,000 replies, instructions per reply)
    try:
        bench.make_site(tmp)
        servers = bench.make_servers(tmp, args.exe, args.old_exe, args.peer or ["lighttpd"])
        for w in workloads:
            for server in servers:
                p = server.start()
                try:
                    bench.run_wrk(w[2], w[3], 1, w[4])
                    pids = bench.process_tree(p.pid)
                    out_file = os.path.join(tmp, "counts")
                    if tool == "perf":
                        events = ["syscalls:sys_enter_*"] + (["instructions"] if perf_instructions else [])
                        counts, replies, cpu = count_perf(pids, w, args.duration, events, out_file)
                    else:
                        counts, replies, cpu = count_strace(pids, w, args.duration, out_file)
                finally:
                    server.stop(p)
                instructions = counts.pop("instructions", None)
                if instructions is not None:
                    instructions /= replies
                else:
                    instructions = callgrind_instructions(server, w, args.duration, tmp)
                columns.append((w[0], server.name, {k: v / replies for k, v in counts.items() if v},
                                1e6 * cpu / replies, instructions))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    width = 12
    print("Per request (replies counted by wrk); system calls counted by %s." % (
        "perf's syscall tracepoints" if tool == "perf" else "strace -f -c"))
    for i, w in enumerate(workloads):
        print("  workload %d: %s" % (i + 1, w[0]))
    print("%-24s" % "" + "".join("%*s" % (width, "workload %d" % (i + 1)) for i, w in enumerate(workloads)
                                 for c in columns if c[0] == w[0]))
    print("%-24s" % "system call" + "".join("%*s" % (width, c[1][:width - 1]) for c in columns))
    names = sorted({k for c in columns for k, v in c[2].items() if v >= args.min},
                   key=lambda k: (-sum(c[2].get(k, 0) for c in columns), k))
    for name in names:
        print("%-24s" % name + "".join("%*.3f" % (width, c[2].get(name, 0)) for c in columns))
    print("%-24s" % "all system calls" + "".join("%*.3f" % (width, sum(c[2].values())) for c in columns))
    print("%-24s" % "CPU ms / 1,000 replies" + "".join("%*.1f" % (width, c[3]) for c in columns))
    print("%-24s" % ("instructions" if perf_instructions else "user instr. (callgrind)")
          + "".join("%*s" % (width, "-" if c[4] is None else "%.0f" % c[4]) for c in columns))

if __name__ == "__main__":
    main()
