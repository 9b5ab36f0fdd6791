#!/bin/bash
# Benchmark, not a test, under Wine: a scan covering the Startup folders with
# 100 and with 1,000 files in each (the common one and the user's own)
# against the Run key alone (bench/startup_cost.cc). A fresh prefix each
# time, so that the folders hold only the benchmark's files.
# Usage: bash bench/startup_cost.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target startup_cost >/dev/null
export WINEPREFIX="$root/build/bench-startup-prefix"
trap 'wine_prefix_down; rm -rf "$WINEPREFIX"' EXIT
for count in 100 1000; do
  wine_prefix_up
  dir_unix="$WINEPREFIX/drive_c/gw"
  mkdir -p "$dir_unix"
  cp build/mingw64/startup_cost.exe "$dir_unix/"
  (cd "$dir_unix" && w 'C:\gw\startup_cost.exe' "$count" | tr -d '\r')
  wine_prefix_down
done
