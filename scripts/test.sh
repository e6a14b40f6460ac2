#!/usr/bin/env bash
# Builds the programs and every test (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f tests/node/package.json ] && [ ! -d tests/node/node_modules ]; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build -G Ninja -DQOR_SANITIZE=ON -DQOR_WERROR="${QOR_WERROR:-OFF}" >/dev/null
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)"
