#!/usr/bin/env bash
# Builds a Release tree in build-bench/ and runs the library container
# benchmark (default 10,000 members; pass another count as the argument).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
cmake --build build-bench --target library_bench >/dev/null
./build-bench/bench/library_bench "${1:-10000}"
