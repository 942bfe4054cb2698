#!/usr/bin/env bash
# The sibling programs against reference tools on the same warm inputs:
#   quorrel image export  ÷ qemu-img convert -f vpc -O raw   (2 GiB, mostly allocated VHD)
#   stennix               ÷ dd bs=4M                          (the same 2 GiB range)
# Prints best-of-three wall times, the ratios, and each program's peak memory.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SIZE_MIB=${SIZE_MIB:-2048}

head -c $((SIZE_MIB << 20)) /dev/urandom > "$WORK/raw.img"
dd if=/dev/zero of="$WORK/raw.img" bs=1M seek=$((SIZE_MIB / 8)) count=$((SIZE_MIB / 16)) conv=notrunc status=none
qemu-img convert -q -f raw -O vpc -o subformat=dynamic,force_size=on "$WORK/raw.img" "$WORK/disk.vhd"
rm "$WORK/raw.img"
cat "$WORK/disk.vhd" > /dev/null
SECTORS=$(( $(stat -c %s "$WORK/disk.vhd") / 512 ))
export CORVANTA_DRIVES="$WORK/disk.vhd"

source "$(dirname "$0")/lib.sh"
peak() { rm -f "$WORK"/out.*; /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

QEMU=$(best qemu-img convert -f vpc -O raw "$WORK/disk.vhd" "$WORK/out.raw")
QUORREL_CMD=("$BIN/quorrel" 1 VHD000.img "$WORK/out.img" dynamic 0 1 1 0 0 "$SECTORS")
QUORREL=$(best "${QUORREL_CMD[@]}")
"${QUORREL_CMD[@]}" 2>/dev/null; qemu-img convert -f vpc -O raw "$WORK/disk.vhd" "$WORK/ref.raw"
cmp -s "$WORK/out.img" "$WORK/ref.raw" && SAME=yes || SAME=NO
rm -f "$WORK/ref.raw"
QUORREL_PEAK=$(peak "${QUORREL_CMD[@]}")

LAST=$((SECTORS - 1))
DD=$(best dd if="$WORK/disk.vhd" of="$WORK/out.dd" bs=4M)
STENNIX_CMD=("$BIN/stennix" "$WORK/out.prt" 0 0 0 0 "$LAST")
STENNIX=$(best "${STENNIX_CMD[@]}")
STENNIX_PEAK=$(peak "${STENNIX_CMD[@]}")

printf 'qemu-img convert:  %.3f s\n' "$QEMU"
printf 'quorrel (image):   %.3f s   ratio %.3f   peak %s KiB   output equal: %s\n' "$QUORREL" \
  "$(echo "$QUORREL / $QEMU" | bc -l)" "$QUORREL_PEAK" "$SAME"
printf 'dd bs=4M:          %.3f s\n' "$DD"
printf 'stennix:           %.3f s   ratio %.3f   peak %s KiB\n' "$STENNIX" "$(echo "$STENNIX / $DD" | bc -l)" "$STENNIX_PEAK"
