#!/bin/sh
# Every test: installs what is missing, builds the three presets, then runs
# the host suites and, under wine64, the Windows suites.
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
sh tools/build.sh host mingw32 mingw64
status=0
ctest --preset host || status=1
ctest --preset mingw32 || status=1
ctest --preset mingw64 || status=1
if [ "$status" -eq 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit "$status"
