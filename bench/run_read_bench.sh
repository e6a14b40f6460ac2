#!/usr/bin/env bash
# Builds a Release build in build-bench/ and runs the reading benchmark:
# loadDrawing plus a full entity walk (entity section and every block) in MB/s
# for each sample drawing, beside the time xz -9e takes on the same file.
# Usage: bash bench/run_read_bench.sh [samples-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
samples="${1:-${QOR_SAMPLES:-../shared/dwg-samples}}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
cmake --build build-bench --target read_bench -- -j6 >/dev/null
exec ./build-bench/bench/read_bench "$samples"
