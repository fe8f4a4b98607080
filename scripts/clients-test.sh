#!/usr/bin/env bash
# Real clients (curl, wget, aria2c, headless Chromium through Playwright)
# against one built binary:
#
#   scripts/clients-test.sh --exe build/debug/sitebox
#   scripts/clients-test.sh --exe build/windows/sitebox.exe --wine
#
# Further options go to tests/clients/run.py (-k PATTERN, -v, --out DIR).
# The run gets a network namespace of its own, since the program always binds
# 127.0.0.1:8080; --no-netns runs in the caller's namespace instead (when the
# caller already made one). Under Wine the namespace gets a private wineserver
# over its own prefix beside the binary (or $WINEPREFIX when set).
# With CI=true a client that is missing fails the run instead of being skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clients=$root/tests/clients

exe="" wine=0 netns=1 pass=()
while [ $# -gt 0 ]; do
  case $1 in
    --exe) exe=${2:?}; shift 2 ;;
    --wine) wine=1; pass+=(--wine); shift ;;
    --no-netns) netns=0; shift ;;
    *) pass+=("$1"); shift ;;
  esac
done
[ -n "$exe" ] || { echo "usage: $0 --exe PATH [--wine] [--no-netns] [-k PATTERN] [-v] [--out DIR]" >&2; exit 2; }
[ -f "$exe" ] || { echo "clients-test: no such program: $exe" >&2; exit 2; }
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

# playwright-core only: the browser is Debian's chromium, never a download.
# Installed before the run enters its namespace, which has no way out.
if command -v npm >/dev/null 2>&1; then
  stamp=$clients/node_modules/.sitebox-package-lock.json
  if ! cmp -s "$clients/package-lock.json" "$stamp"; then
    echo "clients-test: npm ci in tests/clients" >&2
    if (cd "$clients" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) >&2; then
      cp "$clients/package-lock.json" "$stamp"
    elif [ "${CI:-}" = true ]; then
      exit 1
    else
      echo "clients-test: npm ci failed; the browser tests will be skipped" >&2
    fi
  fi
elif [ "${CI:-}" = true ]; then
  echo "clients-test: npm is missing" >&2
  exit 1
fi

if [ "$netns" = 1 ] && [ -z "${SITEBOX_CLIENTS_NETNS:-}" ]; then
  export SITEBOX_CLIENTS_NETNS=1
  args=(--exe "$exe" "${pass[@]}")
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "${args[@]}"
fi

if [ "$wine" = 1 ]; then
  export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix-clients}
  export WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
  unset DISPLAY WAYLAND_DISPLAY
  "$root/scripts/wine-prefix.sh" up "$WINEPREFIX"
  trap '"$root/scripts/wine-prefix.sh" down "$WINEPREFIX"' EXIT
fi

python3 "$clients/run.py" --exe "$exe" "${pass[@]}"
