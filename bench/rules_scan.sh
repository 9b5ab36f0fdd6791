#!/bin/bash
# Benchmark, not a test, under Wine with the product's compiler and options:
# what the rules cost the sweep itself, in CPU: the worst one user can write
# against his largest Run key, and a policy list of 1,000 patterns against 1,000
# entries beside 1,000 exact entries (bench/rules_scan.cc).
# Usage: bash bench/rules_scan.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j 6 --target rules_scan >/dev/null
export WINEPREFIX="$root/build/bench-prefix"
trap wine_prefix_down EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
cp build/mingw64/rules_scan.exe "$dir_unix/"
cd "$dir_unix"
w 'C:\gw\rules_scan.exe'
