#!/bin/sh
# Benchmark, not a test: the memory of the record of what appears, for a
# user with 1,000 Run entries (bench/appearance_memory.cc), on the host.
# Usage: sh bench/appearance_memory.sh
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target appearance_memory >/dev/null
build/host/appearance_memory
