#!/bin/sh
# Configures and builds the given presets (default: all three).
set -eu
cd "$(dirname "$0")/.."
presets="${*:-host mingw32 mingw64}"
for preset in $presets; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
