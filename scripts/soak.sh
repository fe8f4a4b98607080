#!/bin/sh
# Load and fault soak (long run, minutes; not part of the normal tests).
# Runs inside its own network namespace, so port 8080 is private.
#   scripts/soak.sh                      native release build (built here)
#   scripts/soak.sh --wine               build/windows/sitebox.exe, 1,000 connections
#   scripts/soak.sh --exe PATH [soak.py options: -k idle --connections N]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
exe="" wine=""
args=""
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=$2; shift ;;
    --wine) wine=1 ;;
    *) args="$args $1" ;;
  esac
  shift
done
if [ -n "$wine" ]; then
  exe=${exe:-$root/build/windows/sitebox.exe}
  [ -f "$exe" ] || { cmake --preset windows >/dev/null && cmake --build --preset windows --target sitebox -j2; }
  prefix=$(dirname "$exe")/wineprefix-soak
  # Wine's server must start inside the namespace, or the program binds outside it.
  exec unshare -n sh -c "ip link set lo up; ulimit -n \$(ulimit -Hn);
    export WINEPREFIX='$prefix' WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64; unset DISPLAY WAYLAND_DISPLAY;
    '$root/scripts/wine-prefix.sh' up '$prefix' >/dev/null;
    python3 '$root/tests/soak/soak.py' --exe '$exe' --wine $args; rc=\$?;
    '$root/scripts/wine-prefix.sh' down '$prefix' >/dev/null; exit \$rc"
fi
if [ -z "$exe" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target sitebox -j2
  exe=$root/build/release/sitebox
fi
exec unshare -n sh -c "ip link set lo up; ulimit -n \$(ulimit -Hn); python3 '$root/tests/soak/soak.py' --exe '$exe' $args"
