#!/usr/bin/env bash
# Builds a Release build in build-bench/ and runs the DXF writing benchmark:
# MB/s of DXF text and milliseconds per file for each sample drawing, its
# item lists read once and written repeatedly.
# Usage: bash bench/run_dxf_bench.sh [samples-dir [repeats]]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
samples="${1:-${QOR_SAMPLES:-../shared/dwg-samples}}"
bench_run dxf_bench "$samples" "${2:-20}"
