#!/usr/bin/env bash
# Prepares (up) or stops (down) a private Wine prefix for the Windows tests.
# Wine's own service processes must never inherit the caller's pipes, or ctest
# waits for them forever: everything Wine starts here has its stdio on /dev/null.
set -u
action=${1:?up or down}
prefix=${2:?prefix folder}
export WINEPREFIX=$prefix WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
export PATH=/usr/lib/wine:$PATH
unset DISPLAY WAYLAND_DISPLAY
case $action in
  up)
    if [ ! -f "$prefix/.sitebox-ready" ]; then
      rm -rf "$prefix"
      mkdir -p "$prefix"
      WINEDLLOVERRIDES="mscoree,mshtml=" wine64 wineboot -i </dev/null >/dev/null 2>&1
      wine64 winecfg -v win10 </dev/null >/dev/null 2>&1
      /usr/lib/wine/wineserver64 -w 2>/dev/null || wineserver -w 2>/dev/null
      touch "$prefix/.sitebox-ready"
    fi
    # As root, opening com1 would block forever on /dev/ttyS0.
    rm -f "$prefix"/dosdevices/com*
    (setsid /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 &)
    wine64 wineboot </dev/null >/dev/null 2>&1
    exit 0
    ;;
  down)
    /usr/lib/wine/wineserver64 -k </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
esac
echo "usage: $0 up|down PREFIX" >&2
exit 2
