#!/bin/sh
# Benchmark, not a test: a scan that moves 1,000 listed files of one user's
# Startup folder to the quarantine, the next one, and one more once they are
# back, on the host stand-in
# (bench/quarantine_cost.cc says what it measures).
# Usage: sh bench/quarantine_cost.sh [FILES]
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target quarantine_cost >/dev/null
build/host/quarantine_cost "$@"
