#!/usr/bin/env bash
# Builds (optimised, no sanitizers) and runs the DWG writing benchmark on the
# largest sample drawing, or on the drawing given.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_run write_bench "$@"
