#!/bin/sh
# Every test: installs what is missing, builds the presets, then runs the
# host suites (plain, then under AddressSanitizer and UndefinedBehaviorSanitizer)
# and, under wine64, the Windows suites.
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
sh tools/build.sh host host-sanitize mingw32 mingw64
status=0
for preset in host host-sanitize mingw32 mingw64; do
  ctest --preset "$preset" || status=1
done
if [ "$status" -eq 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit "$status"
