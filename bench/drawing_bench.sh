#!/usr/bin/env bash
# Drawing compression benchmark, in one run:
#  1. for every sample drawing and for the whole sample set (all drawings in
#     one library): the library size under each option set, beside gzip -9,
#     xz -9e, zstd -19 and brotli -q 11 of the same DWG bytes, and the compress
#     and extract times (default options) beside xz -9e and xz -d;
#  2. the times of the largest drawing and of the whole set, best of a few runs,
#     as wall-clock and as CPU time (user + system); like the extract tool,
#     xz -d writes its output file;
#  3. the targets (default at most half of xz -9e, -ex -q4 -khst at most a
#     quarter, compress/extract no slower than xz -9e / xz -d) for the largest
#     drawing and the whole set;
#  4. where the bytes of the largest drawing go (bench/drawing_bytes_bench).
#
#   bench/drawing_bench.sh [DWG-FOLDER]     (default ../shared/dwg-samples)
# Builds Release programs in build-bench/. BENCH_ONLY=REGEX limits the rows of
# single drawings (the whole-set row is always measured); BENCH_JOBS (default
# 4) rows are measured at once, BENCH_BUILD_JOBS (default 3) build jobs. Times
# in a row are CPU milliseconds of one run.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "${1:-$src/../shared/dwg-samples}" && pwd)"
source "$src/bench/bench_build.sh"
bench_build build-bench qorpak qorunpak drawing_bytes_bench
bin="$src/build-bench"
work="$(mktemp -d /tmp/qorbench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export bin work

sets=("default" "-ex" "-r8" "-ex -r8" "-kh" "-kx" "-kp" "-kt" "-k" "-g -kt" "-ez" "-ey" "-q4" "-ex -q4 -khst" "-es")
have() { command -v "$1" >/dev/null 2>&1; }

# CPU seconds (user + system) and wall seconds of one command, as "cpu wall".
measure() {
  local TIMEFORMAT='%3U %3S %3R'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk 'END { printf "%.4f %.4f\n", $1 + $2, $3 }'
}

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
  printf ' %6s %6s %6s %6s\n' "pak-ms" "unp-ms" "xz-ms" "xzd-ms"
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
  # Times of the default options, and of xz on the same files.
  rm -f "$dir/B.QOR"; rm -rf "$dir/OUT"; mkdir -p "$dir/OUT"
  local pak unp xzt=0 xzd=0 t
  pak=$(cd "$dir" && measure "$bin/qorpak" B '*.DWG' | cut -d' ' -f1)
  unp=$(cd "$dir" && measure "$bin/qorunpak" B 'OUT\' | cut -d' ' -f1)
  for f in "$dir"/*.DWG; do
    t=$(measure xz -9e -k -f "$f" | cut -d' ' -f1); xzt=$(awk -v a="$xzt" -v b="$t" 'BEGIN { print a + b }')
    t=$(measure xz -d -k -f "$f.xz" | cut -d' ' -f1); xzd=$(awk -v a="$xzd" -v b="$t" 'BEGIN { print a + b }')
    rm -f "$f.xz"
  done
  rm -rf "$dir/OUT" "$dir/B.QOR"
  awk -v a="$pak" -v b="$unp" -v c="$xzt" -v d="$xzd" \
    'BEGIN { printf " %6.0f %6.0f %6.0f %6.0f\n", a * 1000, b * 1000, c * 1000, d * 1000 }'
}

mapfile -d '' files < <(find "$folder" -type f -iname '*.dwg' -not -path '*/unsupported/*' -print0 | sort -z)
echo "# sizes in bytes; gzip/xz/zstd/brotli of each DWG file, summed over the row's files;"
echo "# times: CPU milliseconds of one run with the default options, xz summed over the files"
header
mkdir -p "$work/all" "$work/rows"
n=0
pending=0
for f in "${files[@]}"; do
  n=$((n + 1))
  name="${f#"$folder"/}"
  cp "$f" "$work/all/$(printf 'D%04d.DWG' "$n")"
  if [ -z "${BENCH_ONLY:-}" ] || [[ "$name" =~ $BENCH_ONLY ]]; then
    one="$work/one$n"
    mkdir -p "$one" && cp "$f" "$one/ONE.DWG"
    (row "$name" "$one" >"$work/rows/$(printf '%04d' "$n")"; rm -rf "$one") &
    pending=$((pending + 1))
    if [ "$pending" -ge "${BENCH_JOBS:-4}" ]; then wait -n; pending=$((pending - 1)); fi
  fi
done
wait
cat "$work/rows"/* 2>/dev/null || true
allrow=$(row "ALL ($n drawings, one library)" "$work/all")
echo "$allrow"

echo
echo "# times in seconds, best of 5 runs (default options): wall-clock and CPU (user + system)"
best() { # prepare-command run-command... ; "cpu wall" of the run with the least CPU time
  local prep="$1" i r bestr=""
  shift
  for i in 1 2 3 4 5; do
    eval "$prep"
    r=$(measure "$@")
    if [ -z "$bestr" ] || awk -v a="$r" -v b="$bestr" 'BEGIN { split(a, x); split(b, y); exit !(x[1] < y[1]) }'; then bestr="$r"; fi
  done
  echo "$bestr"
}
xzall() { for f in "$1"/*.DWG; do xz -9e -c "$f" >"$f.xz"; done; }
xzdall() { for f in "$1"/*.DWG; do xz -d -k -f "$f.xz"; done; }
export -f xzall xzdall
timing() { # label dir
  local dir="$2" p u x d
  rm -f "$dir"/*.xz
  # Every run starts from nothing to replace: no question is asked.
  p=$(cd "$dir" && best 'rm -f B.QOR' "$bin/qorpak" B '*.DWG')
  u=$(cd "$dir" && best 'rm -rf OUT && mkdir OUT' "$bin/qorunpak" B 'OUT\')
  x=$(best 'rm -f "$dir"/*.xz' bash -c 'xzall "$0"' "$dir")
  d=$(best : bash -c 'xzdall "$0"' "$dir")
  rm -rf "$dir"/*.xz "$dir/OUT" "$dir/B.QOR"
  printf '%-12s compress %s  extract %s  xz -9e %s  xz -d %s   (cpu wall)\n' "$1" "$p" "$u" "$x" "$d"
  echo "$1 $p $u $x $d" >>"$work/times"
}
rm -rf "$work/big" && mkdir -p "$work/big"
big=$(stat -c '%s %n' "${files[@]}" | sort -rn | awk 'NR == 1 { sub(/^[0-9]+ /, ""); print }')
bigname="${big#"$folder"/}"
cp "$big" "$work/big/BIG.DWG"
echo "largest: $bigname"
timing big "$work/big"
timing all "$work/all"

echo
echo "# targets: default <= 1/2 of xz -9e, -ex -q4 -khst <= 1/4 of xz -9e, compress <= xz -9e, extract <= xz -d (CPU)"
bigrow="$(cat "$work/rows"/* 2>/dev/null | awk -v n="$bigname" '$1 == n')"
[ -n "$bigrow" ] || bigrow="$(row "$bigname" "$work/big")"
target() { # label row-line timing-label
  local cells xz def max
  read -r -a cells <<<"$2"
  # Fields: name bytes gzip xz zstd brotli, then the option sets; the ALL row's
  # name is five words.
  local o=0
  [[ "$2" == ALL* ]] && o=4
  xz=${cells[$((3 + o))]}
  def=${cells[$((6 + o))]}
  max=${cells[$((6 + o + 13))]}
  awk -v l="$1" -v xz="$xz" -v d="$def" -v m="$max" 'BEGIN {
    printf "%-12s default %7d = %.2f of xz (target 0.50: %s)   -ex -q4 -khst %7d = %.2f of xz (target 0.25: %s)\n",
      l, d, d / xz, d <= xz / 2 ? "met" : "NOT met", m, m / xz, m <= xz / 4 ? "met" : "NOT met" }'
  awk -v l="$3" '$1 == l { printf "%-12s compress cpu %.3f s vs xz -9e %.3f (%s)   extract cpu %.3f s vs xz -d %.3f (%s)\n",
      "", $2, $6, $2 <= $6 ? "met" : "NOT met", $4, $8, $4 <= $8 ? "met" : "NOT met" }' "$work/times"
}
target "$bigname" "$bigrow" big
target "ALL" "$allrow" all

echo
echo "# where the bytes of $bigname go"
for opts in "" "-kt" "-ex -q4 -khst"; do
  echo "## options: ${opts:-default}"
  rm -f "$work/records.bin" "$work/proto.dwg"
  # shellcheck disable=SC2086
  QOR_BYTES_STREAM="$work/records.bin" QOR_BYTES_PROTO="$work/proto.dwg" "$bin/bench/drawing_bytes_bench" "$big" $opts
  # The same bytes through a stronger general-purpose coder: what any coder
  # over these records and this prototype leaves.
  [ -f "$work/records.bin" ] && echo "xz -9e of the encoded records: $(xz -9e -c "$work/records.bin" | wc -c) bytes"
  [ -f "$work/proto.dwg" ] && echo "xz -9e of the prototype drawing: $(xz -9e -c "$work/proto.dwg" | wc -c) bytes"
  lib=$(cd "$work/big" && rm -f B.QOR && "$bin/qorpak" B $opts BIG.DWG >/dev/null 2>&1 && stat -c %s B.QOR)
  echo "library file: $lib bytes (the rest beside the members above: library header, member and property records)"
  echo
done
