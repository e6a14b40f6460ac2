#!/usr/bin/env bash
# Demo of the main job: builds the programs (Release, build-demo/), compresses
# a folder of DWG drawings into one library, shows the library listing and the
# sizes beside gzip -9 and xz -9e of the same files, extracts the drawings
# again and checks them, and ends by writing the library's catalogue (a page
# of drawing pictures, build-demo/catalog/index.html).
#   scripts/demo.sh [DWG-FOLDER] [QORPAK-OPTIONS...]
# Without a folder it takes the sample drawings in the folder named by
# QOR_SAMPLES, else beside the source tree (../shared/dwg-samples).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-${QOR_SAMPLES:-$src/../shared/dwg-samples}}"
shift || true
options=("$@")
if [ ! -d "$folder" ]; then
  echo "no drawing folder: $folder (name one: scripts/demo.sh DWG-FOLDER)" >&2
  exit 1
fi

echo "== building (Release, build-demo/)"
cmake -S "$src" -B "$src/build-demo" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$src/build-demo" --target qorpak qorunpak qordump -- -j6 >/dev/null
bin="$src/build-demo"

work="$(mktemp -d /tmp/qordemo.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/IN" "$work/OUT"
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
echo "== $n drawings from $folder (names in the listing: D0001.DWG ..., see the table at the end)"

cd "$work/IN"
echo "== qorpak DEMO ${options[*]:-} *.DWG"
if ! "$bin/qorpak" DEMO "${options[@]}" '*.DWG' >"$work/pack.out" 2>&1; then
  tail -5 "$work/pack.out"
  exit 1
fi
"$bin/qorpak" DEMO -v | tail -n 25

input=0 gz=0 xz=0
for f in D*.DWG; do
  input=$((input + $(stat -c %s "$f")))
  gz=$((gz + $(gzip -9 -c "$f" | wc -c)))
  xz=$((xz + $(xz -9e -c "$f" | wc -c)))
done
lib=$(stat -c %s DEMO.QOR)
echo
echo "== sizes (bytes)"
printf '%-22s %10d\n' "drawings" "$input" "gzip -9 (each file)" "$gz" "xz -9e (each file)" "$xz" "library DEMO.QOR" "$lib"
awk -v l="$lib" -v x="$xz" 'BEGIN { if (x > 0) printf "%-22s %10.3f\n", "library / xz -9e", l / x }'

echo
echo "== qorunpak DEMO ..\\OUT\\"
"$bin/qorunpak" DEMO '..\OUT\' >"$work/unpack.out" 2>&1 || { tail -5 "$work/unpack.out"; exit 1; }

# Check: every drawing comes back, readable, with as many entities as before
# (byte for byte when it was stored without encoding).
bad=0
for f in D*.DWG; do
  out="$work/OUT/$f"
  if [ ! -f "$out" ]; then
    echo "missing: $f"; bad=$((bad + 1)); continue
  fi
  if cmp -s "$f" "$out"; then continue; fi
  a=$("$bin/qordump" "$f" 2>/dev/null | grep -c '^(0\.' || true)
  b=$("$bin/qordump" "$out" 2>/dev/null | grep -c '^(0\.' || true)
  if [ "$a" != "$b" ]; then
    echo "entity count differs: $f ($(grep -P "^$f\t" "$work/names.tsv" | cut -f2)): $a -> $b"; bad=$((bad + 1))
  fi
done
echo "== checked $n drawings: $((n - bad)) good, $bad with differences"

catalog="$bin/catalog"
rm -rf "$catalog"
echo
echo "== qorunpak DEMO --catalog $catalog/"
"$bin/qorunpak" DEMO --catalog "$catalog/" >"$work/catalog.out" 2>&1 || { tail -5 "$work/catalog.out"; exit 1; }
echo "== catalogue of $(ls "$catalog"/*.svg | wc -l) drawings: open file://$catalog/index.html in a browser"
[ "$bad" -eq 0 ]
