#!/usr/bin/env bash
# Installs what is missing, builds the debug, release and windows presets and
# runs every test: unit natively and under Wine, end-to-end against the native
# debug binary, the native release binary (the one users run, linked
# differently) and sitebox.exe under Wine. Fails when any test fails.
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
install_node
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

status=0 passed=0 failed=0
suite() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; echo "FAILED: $name"; fi
  phase_done "$name"
}
suite "test debug (native)" isolated ctest --preset debug
suite "test release (native)" isolated ctest --preset release
suite "test windows (Wine)" isolated ctest --preset windows
# Real clients make their own network namespace (after npm ci, which needs the registry).
suite "clients (native)" scripts/clients-test.sh --exe build/debug/sitebox
suite "fuzz corpus replay" scripts/fuzz-replay.sh
suite "clients (Wine)" env WINEPREFIX="$PWD/build/windows/wineprefix" scripts/clients-test.sh --exe build/windows/sitebox.exe --wine
echo
echo "Timing:"
printf '  %s\n' "${timing[@]}"
printf '  %-28s %4ds\n' "total" $((SECONDS - t0))
echo "suites: $passed passed, $failed failed"
exit $status
