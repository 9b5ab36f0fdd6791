#!/bin/sh
# The main job: builds the service for Windows (i686 product, x86_64 twin)
# and the host build with its tests.
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
sh tools/build.sh host mingw32 mingw64
echo
echo "built:"
ls -l build/mingw32/*.exe build/mingw64/*.exe 2>/dev/null || ls -l build/*/tests/*_tests*
