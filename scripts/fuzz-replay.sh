#!/bin/sh
# Replays the fuzz seed corpus and the saved regression inputs through every
# harness once (seconds). Builds the harnesses with clang first.
#   scripts/fuzz-replay.sh [--no-build] [build-dir]     (default build/fuzz)
#   SITEBOX_FUZZ_OPEN=1 scripts/fuzz-replay.sh --open  also replays open findings
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=1 open=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --open) open=1 ;;
    *) break ;;
  esac
  shift
done
dir=${1:-$root/build/fuzz}
if [ $build = 1 ]; then
  cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$dir" --target sitebox_fuzzers -j2
fi
status=0
for h in request_head range_field request_date media_type path_pipeline sniff; do
  set --
  for d in "$root/fuzz/corpus/$h" "$root/fuzz/regressions/$h"; do
    [ -d "$d" ] && for f in "$d"/*; do [ -f "$f" ] && set -- "$@" "$f"; done
  done
  if [ $open = 1 ] && [ -d "$root/fuzz/regressions/open/$h" ]; then
    for f in "$root/fuzz/regressions/open/$h"/*; do [ -f "$f" ] && set -- "$@" "$f"; done
  fi
  [ $# -gt 0 ] || continue
  if "$dir/fuzz_$h" -runs=1 "$@" >"$dir/replay_$h.log" 2>&1; then
    echo "fuzz replay $h: $# inputs ok"
  else
    echo "fuzz replay $h: FAILED (see $dir/replay_$h.log)"; tail -n 30 "$dir/replay_$h.log"; status=1
  fi
done
exit $status
