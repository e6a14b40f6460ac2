#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own (the
# order is docs/layers.txt). Prints each such include as file:line: include.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t layers < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' docs/layers.txt | grep -v '^$')
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
bad=0
for dir in "${layers[@]}"; do
  for file in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS=: read -r line inc; do
      target=${inc#*\"}; target=${target%%\"*}
      folder=${target%%/*}
      [ "$folder" = "$target" ] && continue          # same folder, no path
      [ -n "${rank[$folder]+x}" ] || continue        # not one of ours
      if [ "${rank[$folder]}" -gt "${rank[$dir]}" ]; then
        echo "$file:$line: includes $target (layer $folder is above $dir)"
        bad=1
      fi
    done < <(grep -n '^#include "' "$file" || true)
  done
done
if [ "$bad" -ne 0 ]; then
  echo "layer check failed: see docs/layers.txt for the order"
  exit 1
fi
