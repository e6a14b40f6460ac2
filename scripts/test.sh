#!/usr/bin/env bash
# Builds the programs and every test (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the tests. QOR_JOBS limits the parallel
# build and test jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f tests/node/package.json ] && [ ! -d tests/node/node_modules ]; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build -G Ninja -DQOR_SANITIZE=ON -DQOR_WERROR="${QOR_WERROR:-OFF}" >/dev/null
jobs="${QOR_JOBS:-$(nproc)}"
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs"
