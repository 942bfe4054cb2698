#!/usr/bin/env bash
# How long `mount` of a whole repository takes to serve, for SMALL disks and ten times
# as many (the ratio should stay near 10: each disk's guest files are opened through
# the mount's one per-drive cache, never by finding the drive's volumes again).
# Needs FUSE (/dev/fuse).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
SMALL=${SMALL:-300}
ready() {
  local image=$1 folder=$2 start end pid
  mkdir -p "$folder"
  start=$(date +%s.%N)
  "$CLI" --drive "$image" mount 0/0 "$folder" 2>/dev/null &
  pid=$!
  until mountpoint -q "$folder"; do sleep 0.01; done
  end=$(date +%s.%N)
  fusermount3 -u "$folder"
  wait "$pid" || true
  echo "$end - $start" | bc -l
}
for n in "$SMALL" $((SMALL * 10)); do
  "$ROOT/build/bin/make_lvm_repository" "$n" "$WORK/r$n.img"
  printf '%5d disks: mounted in %.3f s\n' "$n" "$(ready "$WORK/r$n.img" "$WORK/mnt$n")"
done
