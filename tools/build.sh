#!/bin/sh
# Configures and builds the given presets (default: all of them).
set -eu
cd "$(dirname "$0")/.."
presets="${*:-host host-sanitize mingw32 mingw64}"
for preset in $presets; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
