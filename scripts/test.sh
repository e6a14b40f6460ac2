#!/usr/bin/env bash
# Builds the programs and every test (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the tests. QOR_JOBS limits the parallel
# build and test jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
# No include against the order of the layers (docs/layers.txt).
bash scripts/check_layers.sh
# The independent readers: installed when missing or older than the lock file.
if [ -f tests/node/package.json ] && { [ ! -d tests/node/node_modules ] ||
  [ tests/node/package-lock.json -nt tests/node/node_modules/.package-lock.json ]; }; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build -G Ninja -DQOR_SANITIZE=ON -DQOR_WERROR="${QOR_WERROR:-OFF}" >/dev/null
jobs="${QOR_JOBS:-$(nproc)}"
cmake --build build -j "$jobs"
cd build
status=0
ctest --output-on-failure -j "$jobs" || status=$?
# One line for each skipped test with its reason (e.g. no sample drawings).
awk '/: Skipped$/ { getline reason; next }
     /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "skipped: " $4 ": " reason }' \
  Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
