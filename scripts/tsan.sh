#!/bin/sh
# ThreadSanitizer run (long; not part of the normal tests): builds the tsan
# preset and runs the unit tests, the end-to-end tests and the concurrency
# test (many connections, requests racing on one file while it is rewritten),
# all inside a private network namespace.
#   scripts/tsan.sh [build-dir]          (default build/tsan)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/tsan}
# g++ 12 warns (-Wtsan) that ThreadSanitizer does not model the standalone
# fences in Asio's handler completion; the warning is about Asio, not us.
cmake --preset tsan -B "$dir" -DCMAKE_CXX_FLAGS=-Wno-tsan >/dev/null
cmake --build "$dir" --target sitebox sitebox_unit_tests -j2
# halt_on_error: a race fails the run instead of scrolling by.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
exec unshare -n sh -c "ip link set lo up; ulimit -n \$(ulimit -Hn); set -e
  '$dir/tests/sitebox_unit_tests'
  python3 '$root/tests/e2e/run.py' --exe '$dir/sitebox' --build-dir '$dir'
  python3 '$root/tests/soak/concurrency.py' --exe '$dir/sitebox' --seconds 30 --clients 64"
