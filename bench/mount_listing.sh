#!/usr/bin/env bash
# `ls -l` of a guest folder of ENTRIES files through the mount (an XFS file system on a
# raw disk in a folder drive), for ENTRIES and ten times as many: the ratio should stay
# near 10 (each folder listed once for the lookups of its entries). Needs FUSE.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
ENTRIES=${ENTRIES:-500}
echo x > "$WORK/f"
for n in "$ENTRIES" $((ENTRIES * 10)); do
  { echo /dummy; echo 0 0; echo d--755 0 0; echo many d--755 0 0
    for i in $(seq "$n"); do echo " f$i.txt ---644 0 0 $WORK/f"; done
    echo '$'; echo '$'; } > "$WORK/proto"
  rm -rf "$WORK/drive" "$WORK/mnt"; mkdir -p "$WORK/drive" "$WORK/mnt"
  truncate -s 300M "$WORK/drive/4a3b2c1d-0e9f-4a8b-9c7d-6e5f4a3b2c1d.raw"
  mkfs.xfs -q -f -p "$WORK/proto" "$WORK/drive/4a3b2c1d-0e9f-4a8b-9c7d-6e5f4a3b2c1d.raw"
  "$CLI" --drive "$WORK/drive" mount 0/0/0 "$WORK/mnt" 2>/dev/null &
  pid=$!
  until mountpoint -q "$WORK/mnt"; do sleep 0.01; done
  start=$(date +%s.%N); ls -l "$WORK/mnt/disk/many" > /dev/null; end=$(date +%s.%N)
  fusermount3 -u "$WORK/mnt"; wait "$pid" || true
  printf '%6d entries: ls -l through the mount %.3f s\n' "$n" "$(echo "$end - $start" | bc -l)"
done
