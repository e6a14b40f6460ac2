#!/usr/bin/env bash
# Builds a Release tree in build-bench/ and runs the library container
# benchmark (default 10,000 members; pass another count as the argument).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_run library_bench "${1:-10000}"
