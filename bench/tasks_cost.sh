#!/bin/bash
# Benchmark, not a test, under Wine: a scan covering the scheduled tasks
# with 300 definitions in the store (about what a Windows 11 machine holds)
# against the Run key alone (bench/tasks_cost.cc). A fresh prefix, so that
# the store holds only the benchmark's definitions.
# Usage: bash bench/tasks_cost.sh [COUNT]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine.sh
sh tools/deps.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target tasks_cost >/dev/null
export WINEPREFIX="$root/build/bench-tasks-prefix"
trap 'wine_prefix_down; rm -rf "$WINEPREFIX"' EXIT
wine_prefix_up
dir_unix="$WINEPREFIX/drive_c/gw"
mkdir -p "$dir_unix"
cp build/mingw64/tasks_cost.exe "$dir_unix/"
(cd "$dir_unix" && w 'C:\gw\tasks_cost.exe' "${1:-300}" | tr -d '\r')
