#!/usr/bin/env bash
# Quick scan of an EXT repository holding one .vhd file of SIZE_MIB MiB in which
# every other 4 KiB block is a hole (the file's map has SIZE_MIB × 128 pieces), and
# of one twice as large: prints both times (best of three) and their ratio, which
# is about 2 when the cost grows linearly with the pieces (4 when it grows with
# their square). OLD_CLI=path adds the same for another build, for a before/after.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_EXT:-$ROOT/build/bin/make_ext_repository}
SIZE_MIB=${SIZE_MIB:-1024}

disk_of() {  # MiB → a drive image with that file
  local mib=$1 dir=$WORK/files-$1
  mkdir -p "$dir"
  python3 - "$dir/0b8d2f3a-5c1e-4e7f-9a2b-3c4d5e6f7a8b.vhd" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
block = bytes(range(256)) * 16
with open(path, "wb") as f:
    for at in range(0, mib << 20, 8192):
        f.seek(at)
        f.write(block)
    f.truncate(mib << 20)
PY
  truncate -s $(((mib + mib / 8 + 64) << 20)) "$WORK/fs-$mib.img"
  mkfs.ext4 -q -F -b 4096 -d "$dir" "$WORK/fs-$mib.img"
  "$MAKE" "$WORK/disk-$mib.img" "$WORK/fs-$mib.img"
  rm -rf "$dir" "$WORK/fs-$mib.img"
}
disk_of "$SIZE_MIB"
disk_of $((SIZE_MIB * 2))

for cli in "$CLI" ${OLD_CLI:+"$OLD_CLI"}; do
  ONE=$(best "$cli" --drive "$WORK/disk-$SIZE_MIB.img" tree --quick)
  TWO=$(best "$cli" --drive "$WORK/disk-$((SIZE_MIB * 2)).img" tree --quick)
  printf '%s\n' "$cli"
  printf '  %5d MiB file (%d pieces): %.3f s\n' "$SIZE_MIB" $((SIZE_MIB * 256)) "$ONE"
  printf '  %5d MiB file (%d pieces): %.3f s\n' $((SIZE_MIB * 2)) $((SIZE_MIB * 512)) "$TWO"
  printf '  ratio: %.2f\n' "$(echo "$TWO / $ONE" | bc -l)"
done
