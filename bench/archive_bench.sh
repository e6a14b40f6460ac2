#!/usr/bin/env bash
# Archiving benchmark (not a test). Builds a Release build in build-bench-archive/
# and prints, in one run:
#   1. a directory of 1,000 small files and a directory of 10 files of 1 MB,
#      stored by qorpak (normal and -ex) beside zip -9 and tar | xz -9e:
#      time and archive size;
#   2. a library of 10,000 members: the time of adding them, of -v, and of
#      extracting one member.
# Usage: bash bench/archive_bench.sh [work directory, default a fresh /tmp one]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/bench_build.sh
bench_build build-bench-archive qorpak qorunpak
bin=$root/build-bench-archive

work=${1:-$(mktemp -d /tmp/qor_archive_bench_XXXXXX)}
mkdir -p "$work"
cd "$work"

# Deterministic data: CAD-like text (DXF-style group codes and coordinates)
# and structured binary (little-endian doubles and records), never pure noise.
python3 - <<'EOF'
import os, random, struct
random.seed(1994)
def text(n):
    out, words = [], ["LINE", "CIRCLE", "ARC", "TEXT", "INSERT", "LAYER", "0", "DIM", "POLYLINE", "VERTEX"]
    size = 0
    while size < n:
        code = random.choice([0, 8, 10, 20, 30, 40, 50, 62, 70])
        val = random.choice(words) if code in (0, 8) else "%.4f" % random.uniform(-1000, 1000) if code < 60 else str(random.randint(0, 256))
        line = "%3d\r\n%s\r\n" % (code, val)
        out.append(line)
        size += len(line)
    return "".join(out)[:n].encode()
def binary(n):
    b = bytearray()
    while len(b) < n:
        b += struct.pack("<hhddd", random.randint(1, 30), random.randint(0, 255),
                         round(random.uniform(0, 500), 2), round(random.uniform(0, 500), 2), 0.0)
    return bytes(b[:n])
os.makedirs("small", exist_ok=True)
for i in range(1000):
    n = random.choice([200, 700, 1500, 3000, 8000])
    with open("small/F%04d.%s" % (i, "DXF" if i % 2 else "DAT"), "wb") as f:
        f.write(text(n) if i % 2 else binary(n))
os.makedirs("large", exist_ok=True)
for i in range(10):
    with open("large/L%02d.%s" % (i, "DXF" if i % 2 else "BIN"), "wb") as f:
        f.write(text(1 << 20) if i % 2 else binary(1 << 20))
os.makedirs("many", exist_ok=True)
for i in range(10000):
    with open("many/M%05d.TXT" % i, "wb") as f:
        f.write(text(random.randint(50, 400)))
EOF

now() { date +%s.%N; }
elapsed() { echo "$1 $2" | awk '{printf "%.3f", $2 - $1}'; }

printf '%-14s %-16s %10s %12s %12s\n' "data" "tool" "seconds" "bytes" "input bytes"
for set in small large; do
  input=$(du -sb "$set" | cut -f1)
  rm -f A.QOR X.QOR "$set.zip" "$set.tar.xz"
  t0=$(now); "$bin/qorpak" A "$set\\*.*" >/dev/null 2>&1; t1=$(now)
  printf '%-14s %-16s %10s %12s %12s\n' "$set" "qorpak" "$(elapsed "$t0" "$t1")" "$(stat -c %s A.QOR)" "$input"
  t0=$(now); "$bin/qorpak" X -ex "$set\\*.*" >/dev/null 2>&1; t1=$(now)
  printf '%-14s %-16s %10s %12s %12s\n' "$set" "qorpak -ex" "$(elapsed "$t0" "$t1")" "$(stat -c %s X.QOR)" "$input"
  t0=$(now); zip -q -9 -r "$set.zip" "$set"; t1=$(now)
  printf '%-14s %-16s %10s %12s %12s\n' "$set" "zip -9" "$(elapsed "$t0" "$t1")" "$(stat -c %s "$set.zip")" "$input"
  t0=$(now); tar cf - "$set" | xz -9e > "$set.tar.xz"; t1=$(now)
  printf '%-14s %-16s %10s %12s %12s\n' "$set" "tar | xz -9e" "$(elapsed "$t0" "$t1")" "$(stat -c %s "$set.tar.xz")" "$input"
  # Extraction of the whole set for comparison.
  rm -rf out && mkdir out
  t0=$(now); "$bin/qorunpak" A 'out\' >/dev/null 2>&1; t1=$(now)
  printf '%-14s %-16s %10s\n' "$set" "qorunpak (all)" "$(elapsed "$t0" "$t1")"
  cmp -s <(cd "$set" && cat $(ls)) <(cd out && cat $(ls)) || echo "MISMATCH after extraction of $set"
done

rm -f M.QOR
t0=$(now); "$bin/qorpak" M 'many\*.*' >/dev/null 2>&1; t1=$(now)
printf '\n%-34s %10s s  (%s bytes)\n' "add 10,000 members" "$(elapsed "$t0" "$t1")" "$(stat -c %s M.QOR)"
t0=$(now); "$bin/qorunpak" M -v >/dev/null 2>&1; t1=$(now)
printf '%-34s %10s s\n' "qorunpak -v of 10,000 members" "$(elapsed "$t0" "$t1")"
rm -rf one && mkdir one
t0=$(now); "$bin/qorunpak" M 'one\' M05000.TXT >/dev/null 2>&1; t1=$(now)
printf '%-34s %10s s\n' "extract one member of 10,000" "$(elapsed "$t0" "$t1")"
cmp -s one/M05000.TXT many/M05000.TXT || echo "MISMATCH for the single member"
echo "(data in $work)"
