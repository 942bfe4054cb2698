#!/usr/bin/env bash
# `export img` of a dynamic VHD file of MIB MiB (every block written) in an XFS
# repository and in an EXT repository made from the same file: both wall times (best
# of three) and their ratio; the goal is at most 1.2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_EXT:-$ROOT/build/bin/make_ext_repository}
MIB=${MIB:-1024}
NAME=0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.vhd
mkdir -p "$WORK/files" "$WORK/exports"
qemu-img create -q -f vpc -o subformat=dynamic,force_size=on "$WORK/files/$NAME" "${MIB}M"
qemu-io -f vpc -c "write -P 0x5a 0 ${MIB}M" "$WORK/files/$NAME" > /dev/null
BYTES=$(stat -c %s "$WORK/files/$NAME")
FS_BYTES=$(( (BYTES / 1048576 + BYTES / 8388608 + 400) << 20 ))
truncate -s "$FS_BYTES" "$WORK/ext.fs"
mkfs.ext4 -q -F -b 4096 -d "$WORK/files" "$WORK/ext.fs"
"$MAKE" "$WORK/ext.img" "$WORK/ext.fs"
rm -f "$WORK/ext.fs"
printf '/dummy\n0 0\nd--755 0 0\n%s ---644 0 0 %s\n$\n' "$NAME" "$WORK/files/$NAME" > "$WORK/proto"
# mkfs.xfs -p (xfsprogs 6.1) writes a file that crosses an allocation group's start
# over that group's headers: two groups, each larger than the file.
truncate -s $((FS_BYTES * 2)) "$WORK/xfs.fs"
mkfs.xfs -q -f -d agcount=2 -p "$WORK/proto" "$WORK/xfs.fs"
"$MAKE" "$WORK/xfs.img" "$WORK/xfs.fs"
rm -f "$WORK/xfs.fs" "$WORK/files/$NAME"
EXT=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' --drive '$WORK/ext.img' export img 0/0/0 --to '$WORK/exports'")
XFS=$(best bash -c "rm -f '$WORK'/exports/*; '$CLI' --drive '$WORK/xfs.img' export img 0/0/0 --to '$WORK/exports'")
rm -f "$WORK"/exports/*
"$CLI" --drive "$WORK/ext.img" export img 0/0/0 --to "$WORK/exports" > /dev/null 2>&1
mv "$WORK/exports/VHD000.img" "$WORK/ext-export.img"
"$CLI" --drive "$WORK/xfs.img" export img 0/0/0 --to "$WORK/exports" > /dev/null 2>&1
cmp -s "$WORK/ext-export.img" "$WORK/exports/VHD000.img" || { echo "the XFS repository's export differs from the EXT one's" >&2; exit 1; }
printf 'export img of a %d MiB VHD file: EXT repository %.3f s, XFS repository %.3f s, ratio %.2f\n' \
  "$MIB" "$EXT" "$XFS" "$(echo "$XFS / $EXT" | bc -l)"
