#!/bin/sh
# Creates (up) or ends (down) the scratch Wine prefix the Windows tests run in.
# One persistent wineserver is kept for the whole run: when the last Wine
# process exits the server goes, and the next start would relaunch every
# automatic service.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the scratch prefix}"
# Wine takes its ANSI code page from the locale; LANG alone is not enough
# when the Linux locale is not installed, LC_ALL is. 932 is what the service
# is made for.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG="${WINEDEBUG:--all}"
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
case "${1:-}" in
  up)
    [ -x "$wine" ] || { echo "wine64 is missing: install the wine64 package" >&2; exit 1; }
    "$server" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    # Wine's helper processes inherit our output: send it elsewhere so the
    # test runner is not left waiting for them.
    "$wine" wineboot -i >/dev/null 2>&1 </dev/null
    "$server" -w
    "$server" -p >/dev/null 2>&1 </dev/null
    "$wine" cmd /c ver >/dev/null 2>&1 </dev/null
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  down)
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    echo "wine server ended"
    ;;
  *) echo "usage: $0 up|down" >&2; exit 2 ;;
esac
