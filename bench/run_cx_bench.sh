#!/usr/bin/env bash
# Builds a Release build in build-bench/ and runs the Cx benchmark: packed
# size and pack/unpack throughput of Cx methods 1-3 (in stream chunks) beside
# gzip -9, xz -9e and zstd -19, for each file of the r12 samples and for all
# sample drawings together. Usage: bash bench/run_cx_bench.sh [samples-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
samples="${1:-${QOR_SAMPLES:-../shared/dwg-samples}}"
bench_run cx_bench "$samples"
