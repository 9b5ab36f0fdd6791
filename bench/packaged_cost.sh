#!/bin/bash
# Benchmark, not a test, under Wine: a scan covering the packaged apps'
# startup tasks of one user with 100 packages of two tasks each against the
# Run key alone (bench/packaged_cost.cc). A fresh prefix, so that the
# package root holds only the benchmark's packages.
# Usage: bash bench/packaged_cost.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target packaged_cost >/dev/null
export WINEPREFIX="$root/build/bench-packaged-prefix"
trap 'wine_prefix_down; rm -rf "$WINEPREFIX"' EXIT
for count in 100; do
  wine_prefix_up
  dir_unix="$WINEPREFIX/drive_c/gw"
  mkdir -p "$dir_unix"
  cp build/mingw64/packaged_cost.exe "$dir_unix/"
  (cd "$dir_unix" && w 'C:\gw\packaged_cost.exe' "$count" | tr -d '\r')
  wine_prefix_down
done
