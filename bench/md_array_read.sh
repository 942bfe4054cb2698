#!/usr/bin/env bash
# `export img` of the base of a chain repository of MIB MiB images from the plain
# drive, from the four members of an md RAID5 holding it, and from three of them
# (one missing, read through parity): wall times (best of three) and the ratios to
# the plain drive's; the goals are at most 1.3 complete and 2 degraded.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MIB=${MIB:-512}
"$ROOT/build/bin/make_chain_repository" "$WORK/chain.img" "$MIB"
"$ROOT/build/bin/make_md_members" "$WORK/chain.img" "$WORK" 1024
mkdir -p "$WORK/exports"
M="--drive $WORK/member0.img --drive $WORK/member1.img"
PLAIN=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' --drive '$WORK/chain.img' export img 0/0/0 --to '$WORK/exports'")
COMPLETE=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' $M --drive '$WORK/member2.img' --drive '$WORK/member3.img' export img 4/0/0 --to '$WORK/exports'")
DEGRADED=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' $M --drive '$WORK/member3.img' export img 3/0/0 --to '$WORK/exports'")
printf 'export img of a %d MiB disk: plain %.3f s, RAID5 of 4 %.3f s (ratio %.2f), RAID5 of 3 of 4 %.3f s (ratio %.2f)\n' \
  "$MIB" "$PLAIN" "$COMPLETE" "$(echo "$COMPLETE / $PLAIN" | bc -l)" "$DEGRADED" "$(echo "$DEGRADED / $PLAIN" | bc -l)"
