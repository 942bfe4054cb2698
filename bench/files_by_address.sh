#!/usr/bin/env bash
# A folder listed the way the desktop program's Files page asks for it: the disk by
# its address (files --disk), against the node that scans the drive first, on an LVM
# repository of SMALL and of ten times as many disks (best of three; the goal: under
# 0.5 s for 3,000 disks, and the address's cost hardly growing with the disks).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
SMALL=${SMALL:-300}
for n in "$SMALL" $((SMALL * 10)); do
  "$ROOT/build/bin/make_lvm_repository" "$n" "$WORK/r$n.img"
  last=$((n - 1))
  address=$("$ROOT/build/bin/disk_address" "$WORK/r$n.img" 0 "$last")
  # The disks of the generated repository hold no file system: the listing says so
  # (exit 1) after reading the disk, which is the cost that is timed.
  by_address=$(best sh -c "'$CLI' --drive '$WORK/r$n.img' files :/ --disk '$address' 2>/dev/null || true")
  by_node=$(best sh -c "'$CLI' --drive '$WORK/r$n.img' files 0/0/$last 2>/dev/null || true")
  printf '%5d disks: by address %.3f s, by node (a scan first) %.3f s\n' "$n" "$by_address" "$by_node"
done
