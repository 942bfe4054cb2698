#!/usr/bin/env bash
# Full scan of a warm 2 GiB image of dense data against `dd bs=4M` reading the same
# bytes: prints both wall times (best of three), their ratio, and the scan's peak
# memory. Dense (random) data on purpose: a sparse image reads holes, which says
# little about a real disk.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=${CLI:-$ROOT/build/bin/corvanta-cli}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
IMAGE=$WORK/disk.img
SIZE_MIB=${SIZE_MIB:-2048}

# Non-zero data throughout, a VHD near the middle, so the scan has something to find.
head -c $((SIZE_MIB << 20)) /dev/urandom > "$IMAGE"
truncate -s 64M "$WORK/raw.img"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$WORK/raw.img"
head -c $((16 << 20)) /dev/urandom | dd of="$WORK/raw.img" bs=1M seek=8 conv=notrunc status=none
qemu-img convert -q -f raw -O vpc -o subformat=dynamic,force_size=on "$WORK/raw.img" "$WORK/v.vhd"
dd if="$WORK/v.vhd" of="$IMAGE" bs=1M seek=$((SIZE_MIB / 2)) conv=notrunc status=none
cat "$IMAGE" > /dev/null  # warm the page cache

source "$(dirname "$0")/lib.sh"

DD=$(best dd if="$IMAGE" of=/dev/null bs=4M)
SCAN=$(best "$CLI" --drive "$IMAGE" tree --full)
PEAK=$(/usr/bin/time -f %M "$CLI" --drive "$IMAGE" tree --full 2>&1 >/dev/null | tail -n 1)
FOUND=$("$CLI" --drive "$IMAGE" tree --full 2>/dev/null | grep -c 'VHD ' || true)
printf 'dense data, %s MiB, warm\n' "$SIZE_MIB"
printf 'dd bs=4M:        %.3f s\n' "$DD"
printf 'full scan:       %.3f s  (%s image found)\n' "$SCAN" "$FOUND"
printf 'ratio:           %.3f\n' "$(echo "$SCAN / $DD" | bc -l)"
printf 'scan peak RSS:   %s KiB\n' "$PEAK"
