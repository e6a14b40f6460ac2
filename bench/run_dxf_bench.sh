#!/usr/bin/env bash
# Builds a Release build in build-bench/ and runs the DXF writing benchmark:
# MB/s of DXF text and milliseconds per file for each sample drawing, its
# item lists read once and written repeatedly.
# Usage: bash bench/run_dxf_bench.sh [samples-dir [repeats]]
set -euo pipefail
cd "$(dirname "$0")/.."
samples="${1:-${QOR_SAMPLES:-../shared/dwg-samples}}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
cmake --build build-bench --target dxf_bench -- -j6 >/dev/null
exec ./build-bench/bench/dxf_bench "$samples" "${2:-20}"
