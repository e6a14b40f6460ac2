#!/usr/bin/env bash
# Builds a Release build in build-bench/ and runs the reading benchmark:
# loadDrawing plus a full entity walk (entity section and every block) in MB/s
# for each sample drawing, beside the time xz -9e takes on the same file.
# Usage: bash bench/run_read_bench.sh [samples-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
samples="${1:-${QOR_SAMPLES:-../shared/dwg-samples}}"
bench_run read_bench "$samples"
