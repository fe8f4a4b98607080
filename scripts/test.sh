#!/usr/bin/env bash
# Installs what is missing, builds the debug, release and windows presets and
# runs every test: unit natively and under Wine, end-to-end against the native
# debug binary and against sitebox.exe under Wine. Fails when any test fails.
#
# The tests bind 127.0.0.1:8080. When the system allows it (root, util-linux)
# they run in a private network namespace, so a server already running on the
# machine neither disturbs them nor is disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

t0=$SECONDS
phase_start=$SECONDS
timing=()
phase_done() {
  timing+=("$(printf '%-28s %4ds' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}

install_missing "${TEST_PACKAGES[@]}"
phase_done "install"

for preset in debug release windows; do
  cmake --preset "$preset" -DSITEBOX_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$(build_jobs)"
  phase_done "build $preset"
done

isolated() {
  if [ -z "${SITEBOX_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    unshare -n env SITEBOX_NETNS=1 sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

status=0
isolated ctest --preset debug || status=1
phase_done "test debug (native)"
isolated ctest --preset windows || status=1
phase_done "test windows (Wine)"

echo
echo "Timing:"
printf '  %s\n' "${timing[@]}"
printf '  %-28s %4ds\n' "total" $((SECONDS - t0))
if [ $status -ne 0 ]; then
  echo "FAILED: some tests failed (see above)"
else
  echo "All tests passed."
fi
exit $status
