#!/usr/bin/env bash
# Drawing encoding benchmark (not a test): the time qorpak takes to add
# drawings, where the defjam rings and the Cx coder do most of the work.
# Builds Release programs in build-bench/ and measures, for the large release
# 12 drawing of large_drawing_bench and for all sample drawings in one
# library, under the default options and -ex: CPU seconds (best of 5 runs)
# and, when valgrind is installed, the instruction count of one run.
#
#   bash bench/run_encode_bench.sh [SAMPLES-DIR [OTHER-BUILD-DIR]]
#
# OTHER-BUILD-DIR names the build of another version (holding qorpak): its
# rows stand beside ours, and the libraries of both are compared byte for byte.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "${1:-$src/../shared/dwg-samples}" && pwd)"
other="${2:-}"
source "$src/bench/bench_build.sh"
bench_build build-bench qorpak large_drawing_bench
bin="$src/build-bench"
work="$(mktemp -d /tmp/qorencode.XXXXXX)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/big" "$work/all"
"$bin/bench/large_drawing_bench" write "$work/big" >/dev/null
rm -f "$work/big/BIG10.DWG"
n=0
while IFS= read -r -d '' f; do
  n=$((n + 1))
  cp "$f" "$work/all/$(printf 'D%04d.DWG' "$n")"
done < <(find "$folder" -type f -iname '*.dwg' -not -path '*/unsupported/*' -print0 | sort -z)

cpu() { # CPU seconds of one run
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk 'END { printf "%.3f", $1 + $2 }'
}
best() { # dir program options...: least CPU seconds of 5 runs
  local dir="$1" b="" t i
  shift
  for i in 1 2 3 4 5; do
    rm -f "$dir/B.QOR"
    t=$(cd "$dir" && cpu "$@")
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN { exit !(a < b) }'; then b="$t"; fi
  done
  echo "$b"
}
instructions() { # dir program options...
  if ! command -v valgrind >/dev/null 2>&1; then echo "-"; return; fi
  local dir="$1"
  shift
  rm -f "$dir/B.QOR"
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null) |
    awk '/refs:/ { gsub(",", "", $NF); printf "%.0f", $NF / 1e6 }'
}

printf '%-22s %-8s %10s %12s' "drawings" "options" "cpu-s" "Minstr"
[ -n "$other" ] && printf ' %10s %12s %8s' "other-s" "other-Mi" "library"
echo
for set in "big BIG12.DWG" "all *.DWG"; do
  read -r dir pattern <<<"$set"
  for opts in "" "-ex"; do
    # shellcheck disable=SC2086
    line=$(printf '%-22s %-8s %10s %12s' "$dir ($(find "$work/$dir" -name "*.DWG" | wc -l) drawings)" "${opts:-default}" \
      "$(best "$work/$dir" "$bin/qorpak" B $opts "$pattern")" \
      "$(instructions "$work/$dir" "$bin/qorpak" B $opts "$pattern")")
    if [ -n "$other" ]; then
      rm -f "$work/$dir/B.QOR"
      # shellcheck disable=SC2086
      (cd "$work/$dir" && "$bin/qorpak" B $opts "$pattern" >/dev/null 2>&1 && mv B.QOR OURS.LIB)
      # shellcheck disable=SC2086
      line="$line $(printf ' %10s %12s' "$(best "$work/$dir" "$other/qorpak" B $opts "$pattern")" \
        "$(instructions "$work/$dir" "$other/qorpak" B $opts "$pattern")")"
      # shellcheck disable=SC2086
      (cd "$work/$dir" && rm -f B.QOR && "$other/qorpak" B $opts "$pattern" >/dev/null 2>&1)
      if cmp -s "$work/$dir/B.QOR" "$work/$dir/OURS.LIB"; then line="$line $(printf ' %8s' same)"; else line="$line $(printf ' %8s' differs)"; fi
      rm -f "$work/$dir/OURS.LIB"
    fi
    echo "$line"
  done
done
