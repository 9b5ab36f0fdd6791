#!/bin/sh
# Benchmark, not a test: what a user's 2,048 package records cost the
# service to remember and to read again (bench/records_cost.cc), on the host.
# Usage: sh bench/records_cost.sh
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target records_cost >/dev/null
build/host/records_cost
