#!/usr/bin/env bash
# Drawing compression benchmark: for every sample drawing and for the whole
# sample set, the library size under each option set beside gzip -9, xz -9e,
# zstd -19 and brotli -q 11 of the same DWG bytes, and the compress and
# extract times (default options) beside xz -9e and xz -d.
#   bench/drawing_bench.sh [DWG-FOLDER]     (default ../shared/dwg-samples)
# Builds Release programs in build-bench/. BENCH_ONLY=REGEX limits the rows of
# single drawings (the whole-set row is always measured).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$src/../shared/dwg-samples}"
cmake -S "$src" -B "$src/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$src/build-bench" --target qorpak qorunpak -- -j6 >/dev/null
bin="$src/build-bench"
work="$(mktemp -d /tmp/qorbench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

sets=("default" "-ex" "-r8" "-ex -r8" "-kh" "-kx" "-kp" "-kt" "-k" "-g -kt" "-ez" "-ey" "-q4" "-ex -q4 -khst" "-es")
have() { command -v "$1" >/dev/null 2>&1; }
csize() { # command... < file -> compressed byte count, or "-" when missing
  if have "$1"; then "$@" | wc -c; else echo "-"; fi
}
now() { date +%s.%N; }

# Library size of the drawings in directory $1 under option set $2.
libsize() {
  local dir="$1" opts="$2"
  [ "$opts" = "default" ] && opts=""
  rm -f "$dir/B.QOR"
  # shellcheck disable=SC2086
  (cd "$dir" && "$bin/qorpak" B $opts '*.DWG' >/dev/null 2>&1) || { echo "fail"; return; }
  stat -c %s "$dir/B.QOR"
}

header() {
  printf '%-34s %8s %7s %7s %7s %7s' "drawing" "bytes" "gzip-9" "xz-9e" "zstd19" "br-q11"
  for s in "${sets[@]}"; do printf ' %8s' "$s"; done
  printf '\n'
}

row() { # name dir (with the drawings as *.DWG)
  local name="$1" dir="$2" bytes=0 gz=0 xzs=0 zs=0 br=0 f
  for f in "$dir"/*.DWG; do
    bytes=$((bytes + $(stat -c %s "$f")))
    gz=$((gz + $(gzip -9 -c "$f" | wc -c)))
    xzs=$((xzs + $(xz -9e -c "$f" | wc -c)))
    if have zstd; then zs=$((zs + $(zstd -19 -q -c "$f" | wc -c))); else zs="-"; fi
    if have brotli; then br=$((br + $(brotli -q 11 -c "$f" | wc -c))); else br="-"; fi
  done
  printf '%-34s %8s %7s %7s %7s %7s' "$name" "$bytes" "$gz" "$xzs" "$zs" "$br"
  for s in "${sets[@]}"; do printf ' %8s' "$(libsize "$dir" "$s")"; done
  printf '\n'
}

mapfile -d '' files < <(find "$folder" -type f -iname '*.dwg' -not -path '*/unsupported/*' -print0 | sort -z)
echo "# sizes in bytes; gzip/xz/zstd/brotli of each DWG file, summed over the row's files"
header
mkdir -p "$work/all"
n=0
for f in "${files[@]}"; do
  n=$((n + 1))
  name="${f#"$folder"/}"
  cp "$f" "$work/all/$(printf 'D%04d.DWG' "$n")"
  if [ -z "${BENCH_ONLY:-}" ] || [[ "$name" =~ $BENCH_ONLY ]]; then
    rm -rf "$work/one" && mkdir -p "$work/one" && cp "$f" "$work/one/ONE.DWG"
    row "$name" "$work/one"
  fi
done
row "ALL ($n drawings, one library)" "$work/all"

echo
echo "# times in seconds (default options), beside xz -9e / xz -d of the same files"
timing() { # name dir
  local dir="$1/$2" t0 t1 t2 t3 t4 t5
  rm -f "$dir/B.QOR"; rm -rf "$dir/OUT"; mkdir -p "$dir/OUT"
  t0=$(now); (cd "$dir" && "$bin/qorpak" B '*.DWG' >/dev/null 2>&1); t1=$(now)
  (cd "$dir" && "$bin/qorunpak" B 'OUT\' >/dev/null 2>&1); t2=$(now)
  t3=$(now); for f in "$dir"/*.DWG; do xz -9e -c "$f" >"$f.xz"; done; t4=$(now)
  for f in "$dir"/*.DWG; do xz -d -c "$f.xz" >/dev/null; done; t5=$(now)
  rm -f "$dir"/*.xz
  awk -v n="$2" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" -v f="$t5" \
    'BEGIN { printf "%-12s compress %.3f  extract %.3f  xz -9e %.3f  xz -d %.3f\n", n, b - a, c - b, e - d, f - e }'
}
rm -rf "$work/big" && mkdir -p "$work/big"
big=$(ls -S "${files[@]}" | head -1)
cp "$big" "$work/big/BIG.DWG"
echo "largest: ${big#"$folder"/}"
timing "$work" big
timing "$work" all
