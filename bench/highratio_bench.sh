#!/usr/bin/env bash
# High-ratio library benchmark, in one run: library size of ACEB10.DWG and of
# all sample drawings in one library, for the default, -r8 and -ex -q4 -khst,
# as the present format and as a high-ratio library (-eh), beside
# tar | xz -9e, zstd -19 --long and 7z -mx=9 of the same files; then the
# times (wall seconds) and peak memory (MB) of adding and extracting the
# high-ratio library beside tar | xz -9e and xz -d | tar x; last, 15.5 MB of
# text (adding, -a to it, extracting, beside xz -9e and xz -d) and the times
# and memory of extracting one member.
#
#   bench/highratio_bench.sh [DWG-FOLDER]     (default ../shared/dwg-samples)
# Builds Release programs in build-bench/ (BENCH_BUILD_JOBS, default 3).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "${1:-$src/../shared/dwg-samples}" && pwd)"
source "$src/bench/bench_build.sh"
bench_build build-bench qorpak qorunpak
bin="$src/build-bench"
work="$(mktemp -d /tmp/qorhrbench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
have() { command -v "$1" >/dev/null 2>&1; }

# The inputs: ACEB10 alone, and every drawing (not the unsupported ones) in
# one flat folder, named after its folder to keep the names apart.
mkdir -p "$work/aceb10" "$work/all"
find "$folder" -iname 'aceb10.dwg' -exec cp {} "$work/aceb10/ACEB10.DWG" \; -quit
while IFS= read -r f; do
  rel="${f#"$folder"/}"
  name="$(echo "${rel%.*}" | tr '/. ' '___' | tr '[:lower:]' '[:upper:]').DWG"
  cp "$f" "$work/all/$name"
done < <(find "$folder" -path '*/unsupported' -prune -o -type f -iname '*.dwg' -print | sort)

sets=("default" "-r8" "-ex -q4 -khst")
# Seconds and peak MB of one command: "secs mb".
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  awk '{ printf "%.2f %.1f\n", $1, $2 / 1024 }' "$work/time.txt"
}
libsize() { # dir options... -> bytes of the library
  local dir="$1"
  shift
  rm -f "$dir/../L.QOR"
  (cd "$dir" && "$bin/qorpak" ../L "$@" '*.DWG' >/dev/null 2>&1) || { echo fail; return; }
  stat -c %s "$dir/../L.QOR"
}

printf '%-9s %6s %9s %9s %9s %9s' "files" "count" "bytes" "tar|xz9e" "zstd19L" "7z-mx9"
for s in "${sets[@]}"; do printf ' %14s %14s' "$s" "$s -eh"; done
printf '\n'
for set in aceb10 all; do
  dir="$work/$set"
  count=$(ls "$dir" | wc -l)
  bytes=$(cat "$dir"/*.DWG | wc -c)
  xzs=$(tar -C "$dir" -cf - . | xz -9e -c | wc -c)
  zs=$(tar -C "$dir" -cf - . | zstd -19 --long -q -c | wc -c)
  sz="-"
  if have 7z; then
    rm -f "$work/s.7z"
    (cd "$dir" && 7z a -mx=9 "$work/s.7z" . >/dev/null) && sz=$(stat -c %s "$work/s.7z")
  fi
  printf '%-9s %6s %9s %9s %9s %9s' "$set" "$count" "$bytes" "$xzs" "$zs" "$sz"
  for s in "${sets[@]}"; do
    opts=()
    [ "$s" = "default" ] || read -r -a opts <<<"$s"
    printf ' %14s %14s' "$(libsize "$dir" "${opts[@]}")" "$(libsize "$dir" -eh "${opts[@]}")"
  done
  printf '\n'
done

printf '\n%-9s %-14s %8s %8s %10s %8s %8s\n' "files" "options" "add-s" "add-MB" "extract-s" "ext-MB" "tool"
for set in aceb10 all; do
  dir="$work/$set"
  tar -C "$dir" -cf "$work/t.tar" .
  read -r xs xm < <(timed xz -9e -k -f "$work/t.tar")
  mkdir -p "$work/x" && rm -rf "$work/x"/*
  read -r ds dm < <(timed sh -c "xz -d -c '$work/t.tar.xz' | tar -C '$work/x' -xf -")
  printf '%-9s %-14s %8s %8s %10s %8s %8s\n' "$set" "" "$xs" "$xm" "$ds" "$dm" "tar|xz"
  for s in "${sets[@]}"; do
    opts=()
    [ "$s" = "default" ] || read -r -a opts <<<"$s"
    rm -f "$work/L.QOR"
    read -r as am < <(cd "$dir" && timed "$bin/qorpak" ../L -eh "${opts[@]}" '*.DWG')
    rm -rf "$work/x" && mkdir -p "$work/x"
    read -r es em < <(cd "$work/x" && timed "$bin/qorunpak" ../L -o)
    printf '%-9s %-14s %8s %8s %10s %8s %8s\n' "$set" "$s" "$as" "$am" "$es" "$em" "qorpak"
  done
done

# Large non-drawing files and one-member extraction: 15.5 MB of text (the
# system's C headers, in name order), beside xz -9e and xz -d. In `seg`, a
# small file is the first segment and the text a second one added with -a:
# extracting the small file alone unpacks only its own segment; extracting
# the text needs both (its segment packs against the library before it).
mkdir -p "$work/text"
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat | head -c 16252928 >"$work/text/BIG.TXT" || true
printf 'a small note\n' >"$work/text/NOTE.TXT"
printf '\n%-9s %-22s %8s %8s %8s\n' "files" "run" "secs" "MB" "bytes"
line() { printf '%-9s %-22s %8s %8s %8s\n' "$@"; }
read -r s m < <(timed xz -9e -k -f "$work/text/BIG.TXT")
line text "xz -9e" "$s" "$m" "$(stat -c %s "$work/text/BIG.TXT.xz")"
read -r s m < <(timed sh -c "xz -d -c '$work/text/BIG.TXT.xz' >'$work/big.out'")
line text "xz -d" "$s" "$m" ""
rm -f "$work/T.QOR" "$work/text/BIG.TXT.xz"
read -r s m < <(cd "$work/text" && timed "$bin/qorpak" ../T -eh BIG.TXT)
line text "add -eh" "$s" "$m" "$(stat -c %s "$work/T.QOR")"
read -r s m < <(cd "$work/text" && timed "$bin/qorpak" ../T -a NOTE.TXT)
line text "-a small file" "$s" "$m" "$(stat -c %s "$work/T.QOR")"
rm -rf "$work/x" && mkdir -p "$work/x"
read -r s m < <(cd "$work/x" && timed "$bin/qorunpak" ../T -o)
line text "extract all" "$s" "$m" ""
rm -f "$work/S.QOR"
(cd "$work/text" && "$bin/qorpak" ../S -eh NOTE.TXT >/dev/null && "$bin/qorpak" ../S -a BIG.TXT >/dev/null)
rm -rf "$work/x" && mkdir -p "$work/x"
read -r s m < <(cd "$work/x" && timed "$bin/qorunpak" ../S -o NOTE.TXT)
line seg "one member, 1st seg" "$s" "$m" ""
read -r s m < <(cd "$work/x" && timed "$bin/qorunpak" ../S -o BIG.TXT)
line seg "one member, 2nd seg" "$s" "$m" ""
# One drawing out of the library of all sample drawings.
rm -f "$work/L.QOR"
(cd "$work/all" && "$bin/qorpak" ../L -eh '*.DWG' >/dev/null)
drawings=("$work/all"/*.DWG)  # (not ls | head: head ending early fails the pipe)
one="$(basename "${drawings[0]}")"
rm -rf "$work/x" && mkdir -p "$work/x"
read -r s m < <(cd "$work/x" && timed "$bin/qorunpak" ../L -o "$one")
line all "one drawing" "$s" "$m" ""
