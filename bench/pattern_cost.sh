#!/bin/bash
# Benchmark, not a test, under Wine with the product's compiler and options:
# what one user's worst patterns cost a scan, with the bound the limits and
# the budget give, and a policy list of 1,000 patterns against 1,000
# entries beside 1,000 exact entries (bench/pattern_cost.cc).
# Usage: bash bench/pattern_cost.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j 6 --target pattern_cost >/dev/null
export WINEPREFIX="$root/build/bench-prefix"
trap wine_prefix_down EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
cp build/mingw64/pattern_cost.exe "$dir_unix/"
cd "$dir_unix"
w 'C:\gw\pattern_cost.exe'
