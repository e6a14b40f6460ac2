#!/usr/bin/env bash
# Catalogue benchmark (not a test). Builds a Release build in
# build-bench-catalog/, stores every sample drawing in one library and prints:
#   1. the CPU time (user + system) of qorunpak LIB --catalog, and its pictures
#      per second;
#   2. the size of each drawing's SVG against its DXF (the one qorunpak -f
#      writes from the same library; for the samples with a DXF of the CAD
#      application, that one too): the largest ratio, and how many are larger.
# Usage: bash bench/catalog_bench.sh [samples-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/bench_build.sh
samples="$(cd "${1:-${QOR_SAMPLES:-../shared/dwg-samples}}" && pwd)"
bench_build build-bench-catalog qorpak qorunpak
bin=$root/build-bench-catalog

work=$(mktemp -d /tmp/qor_catalog_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/IN"
n=0
while IFS= read -r -d '' f; do
  n=$((n + 1))
  name=$(printf 'D%04d' "$n")
  cp "$f" "$work/IN/$name.DWG"
  [ -f "${f%.*}.dxf" ] && cp "${f%.*}.dxf" "$work/IN/$name.REF"
done < <(find "$samples" -type f -iname '*.dwg' -not -path '*/unsupported/*' -print0 | sort -z)
cd "$work/IN"
"$bin/qorpak" LIB '*.DWG' >/dev/null 2>&1

# CPU seconds of one catalogue, best of three.
best=""
for _ in 1 2 3; do
  rm -rf cat
  TIMEFORMAT='%3U %3S'
  t=$( { time "$bin/qorunpak" LIB --catalog cat/ >/dev/null 2>/dev/null; } 2>&1 | tail -1)
  cpu=$(echo "$t" | awk '{printf "%.3f", $1 + $2}')
  if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$cpu; fi
done
pictures=$(ls cat/*.svg | wc -l)
printf '%-34s %10s\n' "drawings in the catalogue" "$pictures"
printf '%-34s %10s\n' "CPU seconds (best of 3)" "$best"
awk -v p="$pictures" -v c="$best" 'BEGIN { if (c > 0) printf "%-34s %10.0f\n", "pictures per CPU second", p / c }'

mkdir -p dxf
"$bin/qorunpak" LIB -f 'dxf/' >/dev/null 2>&1
report() {  # label, then pairs "svg dxf"
  awk -v label="$1" '{ s = $1; d = $2; if (d > 0) { r = s / d; if (r > max) max = r; if (s > d) over++; n++; ts += s; td += d } }
    END { printf "%-34s %10d  largest SVG/DXF %.3f  larger: %d  total SVG/DXF %.3f\n", label, n, max, over, ts / td }'
}
for svg in cat/*.svg; do
  base=$(basename "$svg" .svg)
  [ -f "dxf/$base.DXF" ] && echo "$(stat -c %s "$svg") $(stat -c %s "dxf/$base.DXF")"
done | report "SVG vs qorunpak -f DXF"
for ref in *.REF; do
  base=${ref%.REF}
  echo "$(stat -c %s "cat/$base.svg") $(stat -c %s "$ref")"
done | report "SVG vs the CAD application's DXF"
