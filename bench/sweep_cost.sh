#!/bin/bash
# Benchmark, not a test, under Wine, for 100 and 1,000 listed entries, all
# present: the sweep's cost against the bare registry calls plus one write
# per line (bench/sweep_cost.cc), and a scan with all three places covered
# against the Run key alone (bench/places_cost.cc).
# Usage: bash bench/sweep_cost.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target sweep_cost places_cost >/dev/null
export WINEPREFIX="$root/build/bench-prefix"
trap wine_prefix_down EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
cp build/mingw64/sweep_cost.exe build/mingw64/places_cost.exe "$dir_unix/"
cd "$dir_unix"
for count in 100 1000; do w 'C:\gw\sweep_cost.exe' "$count"; done
for count in 100 1000; do w 'C:\gw\places_cost.exe' "$count"; done
