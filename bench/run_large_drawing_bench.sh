#!/usr/bin/env bash
# Large-drawing benchmark (not a test). Builds a Release build in
# build-bench-large/, writes drawings of megabytes with our own writer
# (release 12 and release 10: tens of thousands of entities, hundreds of
# layers, styles, linetypes and blocks, a block of 3,000 entities, deep
# nesting, handles past 32 and 16 bits, long texts and extended data) and
# prints for each option set: library size beside xz -9e, compress and
# extract time and peak memory, and whether the extracted drawing is the
# same in our reader; and both drawings in one shared library (-ey).
# Then DXF beside DWG extraction of a drawing of a million entities: time and
# peak memory of each.
# Usage: bash bench/run_large_drawing_bench.sh [work directory, default a fresh /tmp one] [dxf|verify]
# ("dxf": only the DXF and DWG extraction rows; "verify": only the rows of
# what verifying costs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cmake -S . -B build-bench-large -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
cmake --build build-bench-large -j "${QOR_JOBS:-4}" --target qorpak qorunpak large_drawing_bench >/dev/null
bin=$root/build-bench-large
tool=$bin/bench/large_drawing_bench

work=${1:-$(mktemp -d /tmp/qor_large_bench_XXXXXX)}
mkdir -p "$work/in"
only_dxf=${2:-}

# Seconds and peak megabytes of a command, as "S MB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; return 1; }
  awk '{ printf "%s %.0f", $1, $2 / 1024 }' "$work/time"
}
row() {  # drawing size options release library xz-size compress extract check
  printf "%-10s %9d  %-14s %-3s %9d %5.2f  %6s %5s  %6s %5s  %s\n" "$1" "$2" "$3" "$4" "$5" \
    "$(awk -v a="$5" -v b="$6" 'BEGIN { print a / b }')" ${7} ${8} "$9"
}

if [ "$only_dxf" != dxf ] && [ "$only_dxf" != verify ]; then
"$tool" write "$work/in" >/dev/null
printf "%-10s %9s  %-14s %-3s %9s %5s  %12s  %12s  %s\n" drawing "DWG bytes" options out "library" "/xz" "compress s MB" "extract s MB" "our reader"
for dwg in BIG12.DWG BIG10.DWG; do
  size=$(stat -c %s "$work/in/$dwg")
  xzt=$(measure xz -9e -k -f "$work/in/$dwg")
  xzs=$(stat -c %s "$work/in/$dwg.xz")
  xzd=$(measure xz -d -k -f "$work/in/$dwg.xz" -c)
  row "$dwg" "$size" "xz -9e / -d" "" "$xzs" "$xzs" "$xzt" "$xzd" ""
  for opts in "" "-ex" "-ex -q4 -khst" "-kt" "-es"; do
    for t in "" "-t"; do
      [ "$opts" = "-es" ] && [ -n "$t" ] && continue
      w=$work/run; rm -rf "$w"; mkdir -p "$w/OUT"; cp "$work/in/$dwg" "$w/"
      cd "$w"
      # shellcheck disable=SC2086
      pak=$(measure "$bin/qorpak" LIB $opts "$dwg")
      # shellcheck disable=SC2086
      unpak=$(measure "$bin/qorunpak" LIB $t 'OUT\')
      lib=$(stat -c %s LIB.QOR)
      if [ "$opts" = "-es" ]; then
        cmp -s "$dwg" "OUT/$dwg" && same="byte for byte" || same="DIFFERS"
      else
        args=()
        [[ "$opts" == *-q4* ]] && args+=(q 4)
        [[ "$opts" == *-kh* ]] && args+=(handles)
        [[ -n "$t" && "$dwg" == BIG12.DWG ]] && args+=(r10)
        "$tool" compare "$dwg" "OUT/$dwg" "${args[@]}" >/dev/null && same="same" || same="DIFFERS"
      fi
      cd "$root"
      row "$dwg" "$size" "${opts:-default}" "${t:-12}" "$lib" "$xzs" "$pak" "$unpak" "$same"
    done
  done
done

fi

# What verifying costs: each drawing is decoded again as it is encoded and
# compared with the drawing as read. "adding s" is adding as qorpak does it,
# "unverified s" the same adding without the verification (what adding cost
# before it), "extra" the difference beside the unverified time. Processor
# seconds, the best of three runs, for the large drawings and for all the
# sample drawings in one run (-s -p over a copy of their tree). A busy machine
# moves these; with QOR_BENCH_INSTRUCTIONS=1 (and valgrind installed) the
# instruction counts of one run of each stand beside them, which it does not.
if [ "$only_dxf" != dxf ]; then
[ -f "$work/in/BIG12.DWG" ] || "$tool" write "$work/in" >/dev/null
samples=${QOR_SAMPLES:-$root/../shared/dwg-samples}
best_of_three() {  # add|add-unverified options... : the best processor seconds
  local best="" a
  for _ in 1 2 3; do
    rm -f LIB.QOR
    # shellcheck disable=SC2068
    a=$("$tool" "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk -v a="$a" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$a; fi
  done
  echo "$best"
}
counting=""
[ -n "${QOR_BENCH_INSTRUCTIONS:-}" ] && command -v valgrind >/dev/null 2>&1 && counting=1
instructions() {  # add|add-unverified options... : millions of instructions of one run
  rm -f LIB.QOR
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" "$@" 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $NF); printf "%.0f", $NF / 1e6 }'
}
printf "\n%-10s %-14s %9s %12s %6s" drawing options "adding s" "unverified s" "extra"
[ -n "$counting" ] && printf " %10s %13s %6s" "adding Mi" "unverified Mi" "extra"
echo
for dwg in BIG12.DWG BIG10.DWG samples; do
  for opts in "" "-ex" "-kt"; do
    w=$work/run; rm -rf "$w"; mkdir -p "$w"
    if [ "$dwg" = samples ]; then
      [ -d "$samples" ] || continue
      mkdir -p "$w/T"
      for d in "$samples"/*/; do cp -r "$d" "$w/T/"; done
      files=(-s -p 'T\*.DWG')
    else
      cp "$work/in/$dwg" "$w/"
      files=("$dwg")
    fi
    cd "$w"
    # shellcheck disable=SC2086
    all=$(best_of_three add LIB $opts "${files[@]}")
    # shellcheck disable=SC2086
    plain=$(best_of_three add-unverified LIB $opts "${files[@]}")
    awk -v d="$dwg" -v o="${opts:-default}" -v a="$all" -v p="$plain" \
      'BEGIN { printf "%-10s %-14s %9.3f %12.3f %5.1f%%", d, o, a, p, 100 * (a - p) / p }'
    if [ -n "$counting" ]; then
      # shellcheck disable=SC2086
      ia=$(instructions add LIB $opts "${files[@]}")
      # shellcheck disable=SC2086
      ip=$(instructions add-unverified LIB $opts "${files[@]}")
      awk -v a="$ia" -v p="$ip" 'BEGIN { printf " %10d %13d %5.1f%%", a, p, 100 * (a - p) / p }'
    fi
    echo
    cd "$root"
  done
done
[ "$only_dxf" = verify ] && exit 0

# Both drawings into one shared library (-ey: blocks, layers, linetypes and
# styles shared by name), beside the two files' xz -9e sizes together.
w=$work/run; rm -rf "$w"; mkdir -p "$w/OUT"; cp "$work/in/BIG12.DWG" "$work/in/BIG10.DWG" "$w/"
cd "$w"
pak=$(measure "$bin/qorpak" LIB -ey BIG12.DWG BIG10.DWG)
unpak=$(measure "$bin/qorunpak" LIB 'OUT\')
xzs=$(( $(stat -c %s "$work/in/BIG12.DWG.xz") + $(stat -c %s "$work/in/BIG10.DWG.xz") ))
size=$(( $(stat -c %s BIG12.DWG) + $(stat -c %s BIG10.DWG) ))
cd "$root"
row "both" "$size" "-ey" "12" "$(stat -c %s "$w/LIB.QOR")" "$xzs" "$pak" "$unpak" "(blocks shared by name)"
fi

# DXF beside DWG extraction of one member of many entities: seconds and peak
# memory (the maximum resident set size /usr/bin/time -v reports) of each.
# DXF entities are written as they are decoded, as DWG entities are, so the
# DXF run should need no more than about the DWG run's memory.
# QOR_BENCH_ENTITIES sets the drawing's entity count (default 1,000,000).
peak() {  # command ... : prints "seconds peak-MB"
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i] }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.2f %.0f\n", s, kb / 1024 }' "$work/time"
}
entities=${QOR_BENCH_ENTITIES:-1000000}
w=$work/many; rm -rf "$w"; mkdir -p "$w/OUT"
"$tool" shape "$w/MANY.DWG" entities="$entities" polylines=10 vertices=100 inserts=10 layers=10 blocks=10 >/dev/null
cd "$w"
measure "$bin/qorpak" LIB MANY.DWG >/dev/null
echo
printf "%-10s %9s %9s  %-5s %9s %8s %9s\n" drawing entities "DWG bytes" out seconds "peak MB" "file bytes"
dwgPeak=0
for f in "" "-f"; do
  rm -rf OUT/*
  read -r s mb < <(peak "$bin/qorunpak" LIB $f -o 'OUT\')
  [ -z "$f" ] && dwgPeak=$mb
  out=$(stat -c %s OUT/MANY.* | head -1)
  printf "%-10s %9d %9d  %-5s %9s %8s %9d\n" MANY.DWG "$entities" "$(stat -c %s MANY.DWG)" "${f:-DWG}" "$s" "$mb" "$out"
done
awk -v d="$dwgPeak" -v x="$mb" 'BEGIN { printf "DXF peak memory / DWG peak memory: %.2f\n", x / d }'
cd "$root"
