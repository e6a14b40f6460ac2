#!/usr/bin/env bash
# Builds (optimised, no sanitizers) and runs the DWG writing benchmark on the
# largest sample drawing, or on the drawing given.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
cmake --build build-bench --target write_bench
./build-bench/bench/write_bench "$@"
