#!/bin/sh
# Runs each fuzz harness for a bounded time, one after another, one job at a
# time (the machine is shared). New interesting inputs go to a work corpus in
# the build tree; crashes land in build/fuzz/findings/<harness>/.
#   scripts/fuzz.sh [seconds per harness, default 600] [harness...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
dir=${SITEBOX_FUZZ_BUILD:-$root/build/fuzz}
cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target sitebox_fuzzers -j2
harnesses=${*:-request_head range_field request_date media_type path_pipeline sniff}
status=0
for h in $harnesses; do
  work="$dir/corpus/$h" findings="$dir/findings/$h"
  mkdir -p "$work" "$findings"
  dict=""
  [ -f "$root/fuzz/dict/$h.dict" ] && dict="-dict=$root/fuzz/dict/$h.dict"
  echo "== $h: $secs s"
  if ! "$dir/fuzz_$h" -max_total_time="$secs" -print_final_stats=1 \
      -artifact_prefix="$findings/" $dict "$work" "$root/fuzz/corpus/$h" >"$dir/fuzz_$h.log" 2>&1; then
    echo "   finding: see $dir/fuzz_$h.log and $findings/"; status=1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)|cov: ' "$dir/fuzz_$h.log" | tail -n 3
done
exit $status
