#!/bin/sh
# Benchmark, not a test: a day of flooding users against the record, on the
# host stand-in's clock (bench/record_flood.cc says what it measures).
# Usage: sh bench/record_flood.sh [HOURS]   (default: a day)
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target record_flood >/dev/null
/usr/bin/time -f "%e s wall, %M KB peak" build/host/record_flood "$@"
