#!/usr/bin/env bash
# `tree --quick` of drives laid to cost a reader, at full size: its time and peak
# memory for each shape (the goal: a few seconds and under 512 MiB each), and the
# history's growth with the ring's versions (its time per volume listed should stay
# flat as the ring grows).
#   versions-one-extent   a 64 MiB area of versions, 100 fresh volumes each, one extent
#   versions-own-extents  the same, each volume on an extent of its own
#   starts                a 64 MiB area, a copy's start on every 512-byte boundary, no NUL
#   starts-cut            16 MiB of the same, the header's newest copy cut short
#   qcow2-chain           34 chained QCOW2 volumes, each with an L1 table of 4 Mi entries
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_HOSTILE:-$ROOT/build/bin/make_hostile_image}
measure() {  # DISK: seconds and peak KiB of tree --quick, and its exit status
  local status=0
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$CLI" --drive "$1" tree --quick > /dev/null 2>&1 || status=$?
  echo "$(tail -n1 "$WORK/time") $status"
}
printf '%-22s %8s %10s %5s\n' shape seconds "peak MiB" exit
for shape in versions-one-extent versions-own-extents starts starts-cut qcow2-chain; do
  "$MAKE" "$shape" "$WORK/$shape.img" > /dev/null
  read -r t kb status < <(measure "$WORK/$shape.img")
  printf '%-22s %8.2f %10.0f %5d\n' "$shape" "$t" "$(echo "$kb / 1024" | bc -l)" "$status"
  rm -f "$WORK/$shape.img"
done
echo
printf '%-10s %9s %8s %14s\n' "area MiB" versions seconds "us per volume"
for mib in 8 16 32 64; do
  versions=$("$MAKE" versions-one-extent "$WORK/v.img" "$mib" | cut -d' ' -f1)
  read -r t kb status < <(measure "$WORK/v.img")
  printf '%-10s %9d %8.2f %14.1f\n' "$mib" "$versions" "$t" "$(echo "$t * 1000000 / ($versions * 100)" | bc -l)"
done
