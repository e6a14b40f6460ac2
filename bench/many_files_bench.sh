#!/usr/bin/env bash
# Many-files benchmark (not a test). Builds a Release build in
# build-bench-archive/ and prints, side by side in one run, the median of
# REPEATS runs (default 3) of:
#   1. extracting 10,000 small files into the current directory (by one
#      process, -j1, and by a worker per processor, the default) and into
#      another folder, beside tar x of the same files (plain and after
#      xz -d), and listing them beside tar t;
#   2. extracting the 302 sample drawings (their folders kept; -j1 and the
#      default) beside
#      xz -d | tar x.
# The extracted files are compared with the originals. With strace on the
# machine, the system calls per extracted file follow.
# Usage: bash bench/many_files_bench.sh [work directory, default a fresh /tmp one]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
samples=${QOR_SAMPLES:-$root/../shared/dwg-samples}
source bench/bench_build.sh
bench_build build-bench-archive qorpak qorunpak
bin=$root/build-bench-archive
repeats=${REPEATS:-3}

work=${1:-$(mktemp -d /tmp/qor_many_bench_XXXXXX)}
mkdir -p "$work"
cd "$work"

python3 - <<'PY'
import os, random
random.seed(2026)
os.makedirs("many", exist_ok=True)
words = ["LINE", "CIRCLE", "ARC", "TEXT", "INSERT", "LAYER", "0"]
for i in range(10000):
    lines = ["%3d\r\n%s\r\n" % (random.choice([0, 8, 10, 20]), random.choice(words) if random.random() < 0.5
             else "%.4f" % random.uniform(-1000, 1000)) for _ in range(random.randint(5, 40))]
    with open("many/M%05d.TXT" % i, "w") as f:
        f.write("".join(lines))
PY
rm -rf drawings && mkdir drawings
(cd "$samples" && find . -iname '*.dwg' -not -path './unsupported/*' -print0 | tar cf - --null -T -) |
  (cd drawings && tar xf -)
ndrawings=$(find drawings -iname '*.dwg' | wc -l)

rm -f M.QOR D.QOR
(cd many && "$bin/qorpak" ../M '*.*' >/dev/null 2>&1)
(cd drawings && "$bin/qorpak" ../D -s -p '*.DWG' >/dev/null 2>&1)
(cd many && tar cf ../many.tar .) && xz -9e -k -c many.tar > many.tar.xz
(cd drawings && tar cf ../drawings.tar .) && xz -9e -k -c drawings.tar > drawings.tar.xz

# median SECONDS of running "$@" $repeats times, each in a fresh folder out/
# (the command runs inside it); PREP, when set, is run in out/ first.
median() {
  local times=()
  for _ in $(seq "$repeats"); do
    rm -rf out && mkdir out
    local t0 t1
    t0=$(date +%s.%N)
    (cd out && "$@" >/dev/null 2>&1)
    t1=$(date +%s.%N)
    times+=("$(echo "$t0 $t1" | awk '{printf "%.3f", $2 - $1}')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}
row() { printf '%-44s %9s s\n' "$1" "$2"; }
same() { diff -r -q "$1" "$2" >/dev/null || echo "MISMATCH: $1 and $2 differ"; }

echo "10,000 small files ($(du -sb many | cut -f1) bytes; library $(stat -c %s M.QOR), tar.xz $(stat -c %s many.tar.xz))"
row "qorunpak -j1 into the current directory" "$(median "$bin/qorunpak" ../M -j1)"
same many out
row "qorunpak into the current directory" "$(median "$bin/qorunpak" ../M)"
same many out
row "qorunpak into another folder (out\\)" "$(median sh -c "cd .. && '$bin/qorunpak' M 'out\\'")"
same many out
row "tar x" "$(median tar xf ../many.tar)"
row "xz -d | tar x" "$(median sh -c 'xz -d -c ../many.tar.xz | tar xf -')"
row "qorunpak -v" "$(median "$bin/qorunpak" ../M -v)"
row "tar t" "$(median tar tf ../many.tar)"
row "xz -d | tar t" "$(median sh -c 'xz -d -c ../many.tar.xz | tar tf -')"
echo
echo "$ndrawings sample drawings ($(du -sb drawings | cut -f1) bytes; library $(stat -c %s D.QOR), tar.xz $(stat -c %s drawings.tar.xz))"
row "qorunpak -d -j1 (as DWG)" "$(median "$bin/qorunpak" ../D -d -j1)"
row "qorunpak -d (as DWG)" "$(median "$bin/qorunpak" ../D -d)"
row "xz -d | tar x" "$(median sh -c 'xz -d -c ../drawings.tar.xz | tar xf -')"
# System calls per extracted file (strace -c totals), when strace is there.
calls() {
  rm -rf out && mkdir out
  (cd out && strace -f -c -o ../strace.txt "$@" >/dev/null 2>&1) || true
  awk '$NF == "total" {print $4}' strace.txt
}
if command -v strace >/dev/null; then
  echo
  echo "system calls per file (strace -c)"
  per() { echo "$1 $2" | awk '{printf "%.1f", $1 / $2}'; }
  crow() { printf '%-44s %9s\n' "$1" "$2"; }
  crow "qorunpak into the current directory" "$(per "$(calls "$bin/qorunpak" ../M)" 10000)"
  crow "tar x" "$(per "$(calls tar xf ../many.tar)" 10000)"
  crow "qorunpak -d (as DWG), per drawing" "$(per "$(calls "$bin/qorunpak" ../D -d)" "$ndrawings")"
  crow "tar x, per drawing" "$(per "$(calls tar xf ../drawings.tar)" "$ndrawings")"
fi
echo "(data in $work)"
