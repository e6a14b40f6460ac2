#!/usr/bin/env bash
# Demo of the main job: builds the programs (Release, build-demo/), compresses
# a folder of DWG drawings into one library and into one high-ratio library
# (-eh), shows the library listing, puts both sizes and times beside
# tar | xz -9e, tar | zstd -19 and zip -9 of the same folder, extracts the
# drawings again from both and checks them, and ends by writing the
# library's catalogue (a page of drawing pictures, build-demo/catalog/index.html).
#   scripts/demo.sh [DWG-FOLDER] [QORPAK-OPTIONS...]
# Without a folder it takes the sample drawings in the folder named by
# QOR_SAMPLES, else beside the source tree (../shared/dwg-samples); when there
# are none, a varied set of drawings made by the project's own writer.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
given="${1:-}"
shift || true
options=("$@")
folder="${given:-${QOR_SAMPLES:-$src/../shared/dwg-samples}}"
if [ -n "$given" ] && [ ! -d "$given" ]; then
  echo "no drawing folder: $given (name one: scripts/demo.sh DWG-FOLDER)" >&2
  exit 1
fi

echo "== building (Release, build-demo/)"
cmake -S "$src" -B "$src/build-demo" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(qorpak qorunpak qordump)
[ -d "$folder" ] || targets+=(make_drawings)
cmake --build "$src/build-demo" --target "${targets[@]}" -- -j6 >/dev/null
bin="$src/build-demo"

work="$(mktemp -d /tmp/qordemo.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/IN" "$work/OUT"
if [ ! -d "$folder" ]; then
  echo "== no sample folder at $folder: using drawings made by our own writer"
  folder="$work/GENERATED"
  "$bin/tests/make_drawings" "$folder" >/dev/null
fi

# The drawings under upper-case names of their own (the programs see DOS names).
n=0
while IFS= read -r -d '' f; do
  case "$f" in */unsupported/*) continue ;; esac
  n=$((n + 1))
  cp "$f" "$work/IN/$(printf 'D%04d.DWG' "$n")"
  printf '%s\t%s\n' "$(printf 'D%04d.DWG' "$n")" "${f#"$folder"/}" >>"$work/names.tsv"
done < <(find "$folder" -type f \( -iname '*.dwg' \) -print0 | sort -z)
if [ "$n" -eq 0 ]; then
  echo "no DWG files under $folder" >&2
  exit 1
fi
echo "== $n drawings from $folder (listed as D0001.DWG ... in sorted order of their paths)"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

cd "$work/IN"
echo "== qorpak DEMO ${options[*]:-} *.DWG"
t0=$(now)
if ! "$bin/qorpak" DEMO "${options[@]}" '*.DWG' >"$work/pack.out" 2>&1; then
  tail -5 "$work/pack.out"
  exit 1
fi
t1=$(now)
lib_time=$(elapsed "$t0" "$t1")
"$bin/qorpak" DEMO -v | tail -n 25

# The same drawings as a high-ratio library (-eh), with the same options.
t0=$(now)
if ! "$bin/qorpak" DEMOHR -eh "${options[@]}" '*.DWG' >"$work/packhr.out" 2>&1; then
  tail -5 "$work/packhr.out"
  exit 1
fi
t1=$(now)
hr_time=$(elapsed "$t0" "$t1")

input=$(cat D*.DWG | wc -c)
lib=$(stat -c %s DEMO.QOR)
hrlib=$(stat -c %s DEMOHR.QOR)
compare() {  # label, command producing the archive on standard output
  local label="$1"; shift
  if ! command -v "$1" >/dev/null 2>&1 && [ "$1" != tar ]; then
    printf '%-22s %12s %10s\n' "$label" "(missing)" "-"; return
  fi
  local a b size
  a=$(now)
  size=$("$@" | wc -c)
  b=$(now)
  printf '%-22s %12d %10s %8.3f\n' "$label" "$size" "$(elapsed "$a" "$b")" \
    "$(awk -v l="$lib" -v s="$size" 'BEGIN { print (s > 0 ? l / s : 0) }')"
}

echo
echo "== qorunpak DEMO ..\\OUT\\"
t0=$(now)
"$bin/qorunpak" DEMO '..\OUT\' >"$work/unpack.out" 2>&1 || { tail -5 "$work/unpack.out"; exit 1; }
t1=$(now)
unpack_time=$(elapsed "$t0" "$t1")
t0=$(now)
"$bin/qorunpak" DEMOHR '..\OUTHR\' >"$work/unpackhr.out" 2>&1 || { tail -5 "$work/unpackhr.out"; exit 1; }
t1=$(now)
unpackhr_time=$(elapsed "$t0" "$t1")

# Check: every drawing comes back, readable, with as many entities as before
# (byte for byte when it was stored without encoding).
bad=0 same=0
for f in D*.DWG; do
  out="$work/OUT/$f"
  if [ ! -f "$out" ]; then
    echo "missing: $f"; bad=$((bad + 1)); continue
  fi
  if ! cmp -s "$out" "$work/OUTHR/$f"; then
    echo "high-ratio library gives another $f"; bad=$((bad + 1)); continue
  fi
  if cmp -s "$f" "$out"; then same=$((same + 1)); continue; fi
  a=$("$bin/qordump" "$f" 2>/dev/null | grep -c '^(0\.' || true)
  b=$("$bin/qordump" "$out" 2>/dev/null | grep -c '^(0\.' || true)
  if [ "$a" != "$b" ] || ! "$bin/qordump" "$out" >/dev/null 2>&1; then
    echo "differs: $f ($(grep -P "^$f\t" "$work/names.tsv" | cut -f2)): $a -> $b entities"; bad=$((bad + 1))
  fi
done

echo
echo "== the same $n drawings ($input bytes), one archive each way (times in seconds)"
printf '%-22s %12s %10s %8s\n' "archive" "bytes" "time" "QOR/this"
printf '%-22s %12d %10s %8.3f\n' "qorpak DEMO.QOR" "$lib" "$lib_time" 1
printf '%-22s %12d %10s %8.3f\n' "qorpak -eh DEMOHR.QOR" "$hrlib" "$hr_time" \
  "$(awk -v l="$lib" -v s="$hrlib" 'BEGIN { print (s > 0 ? l / s : 0) }')"
compare "tar | xz -9e" sh -c 'tar -cf - D*.DWG | xz -9e -c'
compare "tar | zstd -19" sh -c 'tar -cf - D*.DWG | zstd -19 -q -c'
compare "zip -9" sh -c 'zip -9 -q - D*.DWG'
echo "qorunpak DEMO: $unpack_time s, qorunpak DEMOHR: $unpackhr_time s"
echo "round trip: $((n - bad)) of $n drawings read back with every entity ($same byte for byte;" \
  "encoded drawings keep reals in single precision unless -r8), $bad with differences"

catalog="$bin/catalog"
rm -rf "$catalog"
echo
echo "== qorunpak DEMO --catalog $catalog/"
"$bin/qorunpak" DEMO --catalog "$catalog/" >"$work/catalog.out" 2>&1 || { tail -5 "$work/catalog.out"; exit 1; }
echo "== catalogue of $(ls "$catalog"/*.svg | wc -l) drawings: open file://$catalog/index.html in a browser"
[ "$bad" -eq 0 ]
