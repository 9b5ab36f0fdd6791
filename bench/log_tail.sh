#!/bin/bash
# Benchmark, not a test: `gatewick log /tail 5` on a 200 MB log under Wine,
# its wall time and peak memory (the Wine process's maximum resident set,
# loader included), five runs.
# Usage: bash bench/log_tail.sh [GATEWICK_EXE]
#   default: the mingw64 build's; give another build's companion to compare.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (Debian package time)" >&2; exit 1; }
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target gatewicksrv gatewick >/dev/null
companion=$(realpath "${1:-build/mingw64/gatewick.exe}")
export WINEPREFIX="$root/build/bench-prefix"
trap wine_prefix_down EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
cp build/mingw64/gatewicksrv.exe "$dir_unix/"
cp "$companion" "$dir_unix/gatewick.exe"
w 'C:\gw\gatewicksrv.exe' install >/dev/null
# 200 MB of log lines, as the service writes them.
python3 - "$dir_unix/gatewick.log" <<'PY'
import sys
status = "削除\r\n".encode("cp932")
with open(sys.argv[1], "wb") as log:
    n = 0
    while log.tell() < 200 * 1024 * 1024:
        log.write(("2026/12/14  2:00:00 Entry%07d(HKEY_LOCAL_MACHINE - run) - " % n).encode() + status)
        n += 1
PY
echo "log: $(stat -c %s "$dir_unix/gatewick.log") bytes"
for run in 1 2 3 4 5; do
  /usr/bin/time -f "run $run: %e s, peak %M KiB" -o "$root/build/bench-time" \
    env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all "$WINE" 'C:\gw\gatewick.exe' log /tail 5 >"$root/build/bench-out" || true
  cat "$root/build/bench-time"
done
echo "last output line: $(tail -n 1 "$root/build/bench-out" | iconv -f CP932 -t UTF-8 | tr -d '\r')"
w 'C:\gw\gatewicksrv.exe' uninstall >/dev/null
