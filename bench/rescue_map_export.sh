#!/usr/bin/env bash
# `export img` of the base of a chain repository of MIB MiB images, from the image
# alone and from the image with a ddrescue mapfile of AREAS one-sector bad areas
# spread over the whole drive: both wall times (best of three) and their ratio; the
# goal is at most 1.1 (a hole the map declares costs no retries).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_CHAIN:-$ROOT/build/bin/make_chain_repository}
MIB=${MIB:-512}
AREAS=${AREAS:-100000}
"$MAKE" "$WORK/chain.img" "$MIB"
BYTES=$(stat -c %s "$WORK/chain.img")
python3 - "$WORK/chain.map" "$BYTES" "$AREAS" <<'PY'
import sys
path, size, areas = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
step = size // areas // 512 * 512
with open(path, "w") as f:
    f.write("# Mapfile. Created by GNU ddrescue version 1.27\n0x0 +\n")
    pos = 0
    for k in range(areas):
        bad = k * step + step // 2 // 512 * 512
        if bad + 512 > size: break
        f.write("0x%x 0x%x +\n0x%x 0x200 -\n" % (pos, bad - pos, bad))
        pos = bad + 512
    f.write("0x%x 0x%x +\n" % (pos, size - pos))
PY
mkdir -p "$WORK/exports"
PLAIN=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' --drive '$WORK/chain.img' export img 0/0/0 --to '$WORK/exports'")
MAPPED=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' --drive '$WORK/chain.img' --map '$WORK/chain.map' export img 0/0/0 --to '$WORK/exports'")
printf 'export img of a %d MiB disk: without a map %.3f s, with %d bad areas mapped %.3f s, ratio %.2f\n' \
  "$MIB" "$PLAIN" "$AREAS" "$MAPPED" "$(echo "$MAPPED / $PLAIN" | bc -l)"
