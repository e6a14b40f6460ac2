#!/usr/bin/env bash
# Adding many drawings (not a test). Builds a Release build in
# build-bench-archive/ and prints, side by side in one run, the wall time
# (median of REPEATS runs, default 3) and the size of:
#   qorpak -j1 (one process), qorpak (a worker per processor, the default),
#   tar | xz -9e, tar | zstd -19 and zip -9 of the same files,
# for three sets of drawings:
#   1. the 302 sample drawings (their folders kept, -s -p);
#   2. 1,000 drawings: the samples copied under new names into one folder;
#   3. 100 copies of the largest sample (ACEB10.DWG, 93,538 bytes).
# The libraries of -j1 and of the default are compared byte for byte.
# Usage: bash bench/parallel_add_bench.sh [work directory, default a fresh /tmp one]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
samples=${QOR_SAMPLES:-$root/../shared/dwg-samples}
source bench/bench_build.sh
bench_build build-bench-archive qorpak
bin=$root/build-bench-archive
repeats=${REPEATS:-3}

work=${1:-$(mktemp -d /tmp/qor_add_bench_XXXXXX)}
mkdir -p "$work"
cd "$work"

rm -rf samples many large && mkdir samples many large
(cd "$samples" && find . -iname '*.dwg' -not -path './unsupported/*' -print0 | tar cf - --null -T -) |
  (cd samples && tar xf -)
mapfile -t found < <(cd samples && find . -iname '*.dwg' | sort)
for i in $(seq 0 999); do
  cp "samples/${found[$((i % ${#found[@]}))]}" "$(printf 'many/D%04d.DWG' "$i")"
done
largest=$(cd samples && find . -iname '*.dwg' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2)
for i in $(seq 0 99); do cp "samples/$largest" "$(printf 'large/L%03d.DWG' "$i")"; done

# median SECONDS of running "$@" $repeats times in folder $2, each after
# removing its output $1.
median() {
  local output=$1 dir=$2
  shift 2
  local times=()
  for _ in $(seq "$repeats"); do
    rm -f "$output"
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$dir" && "$@" >/dev/null 2>&1)
    t1=$(date +%s.%N)
    times+=("$(echo "$t0 $t1" | awk '{printf "%.3f", $2 - $1}')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}
size() { stat -c %s "$1"; }

printf '%-34s %10s %10s %10s %10s %10s\n' "set (drawings, bytes)" "-j1" "default" "tar|xz-9e" "zstd -19" "zip -9"
for set in samples many large; do
  n=$(find "$set" -iname '*.dwg' | wc -l)
  bytes=$(find "$set" -type f -printf '%s\n' | awk '{n += $1} END {print n}')
  opts=()
  [ "$set" = samples ] && opts=(-s -p '*.DWG')
  one=$(median "$work/QONE.QOR" "$set" "$bin/qorpak" ../QONE -j1 "${opts[@]}")
  all=$(median "$work/QALL.QOR" "$set" "$bin/qorpak" ../QALL "${opts[@]}")
  cmp -s "$work/QONE.QOR" "$work/QALL.QOR" || echo "MISMATCH: the libraries of -j1 and the default differ ($set)"
  xz=$(median "$work/out.tar.xz" "$set" sh -c "tar cf - . | xz -9e > ../out.tar.xz")
  zstd=$(median "$work/out.tar.zst" "$set" sh -c "tar cf - . | zstd -q -19 > ../out.tar.zst")
  zip=$(median "$work/out.zip" "$set" sh -c "zip -q -9 -r ../out.zip .")
  printf '%-34s %9ss %9ss %9ss %9ss %9ss\n' "$set ($n, $bytes)" "$one" "$all" "$xz" "$zstd" "$zip"
  printf '%-34s %10s %10s %10s %10s %10s\n' "  size" "$(size "$work/QONE.QOR")" "$(size "$work/QALL.QOR")" \
    "$(size "$work/out.tar.xz")" "$(size "$work/out.tar.zst")" "$(size "$work/out.zip")"
done
echo "($(nproc) processors; data in $work)"
