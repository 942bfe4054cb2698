#!/usr/bin/env bash
# Peak memory and time of `tree --quick` on a drive whose host root file system
# holds a state.db of DB_MIB MiB of tiny elements (and a few real rows), against the
# same drive with the demo's small database: prints both, and the peak's difference.
# The goal is a peak far under 512 MiB whatever the database holds.
# OLD_CLI=path adds the same for another build, for a before/after.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
DB_MIB=${DB_MIB:-248}
[ -n "${KEEP:-}" ] && trap - EXIT && echo "$WORK"

"$CLI" demo "$WORK/demo.img" >/dev/null
# The demo's LVM repository (partition 1, 64 MiB), then a root file system large
# enough for the database.
truncate -s $(((DB_MIB + 200) << 20)) "$WORK/disk.img"
sgdisk -n 1:2048:+64M -t 1:8e00 -n 2:0:0 -t 2:8300 "$WORK/disk.img" >/dev/null
dd if="$WORK/demo.img" of="$WORK/disk.img" bs=512 skip=2048 seek=2048 count=131072 conv=notrunc,sparse status=none
mkdir -p "$WORK/root/var/lib/xcp"
python3 - "$WORK/root/var/lib/xcp/state.db" "$DB_MIB" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('<?xml version="1.0"?><database><table name="VM">'
            '<row ref="OpaqueRef:vm1" uuid="aa000000-0000-4000-8000-000000000001" name__label="web 01"/></table>'
            '<table name="VBD">')
    row = '<row ref="OpaqueRef:v" VDI="OpaqueRef:d" VM="OpaqueRef:vm1"/>'
    chunk = "<a/>" * 65536
    written = 0
    while written < (mib << 20):
        f.write(row * 64)
        f.write(chunk)
        written += len(row) * 64 + len(chunk)
    f.write('</table></database>')
PY
START=$(sgdisk -i 2 "$WORK/disk.img" | awk '/First sector/ {print $3}')
truncate -s $(((DB_MIB + 120) << 20)) "$WORK/root.img"
mkfs.ext3 -q -F -d "$WORK/root" "$WORK/root.img"
dd if="$WORK/root.img" of="$WORK/disk.img" bs=1M seek=$((START / 2048)) conv=notrunc,sparse status=none
rm -rf "$WORK/root" "$WORK/root.img"

measure() {  # CLI DISK → "seconds peak-KiB"
  /usr/bin/time -f '%e %M' "$1" --drive "$2" tree --quick 2>&1 >/dev/null | tail -n 1
}
for cli in "$CLI" ${OLD_CLI:+"$OLD_CLI"}; do
  read -r SMALL_T SMALL_M <<<"$(measure "$cli" "$WORK/demo.img")"
  read -r BIG_T BIG_M <<<"$(measure "$cli" "$WORK/disk.img")"
  printf '%s\n' "$cli"
  printf '  demo database:        %6.2f s  peak %7d KiB\n' "$SMALL_T" "$SMALL_M"
  printf '  %4d MiB database:    %6.2f s  peak %7d KiB\n' "$DB_MIB" "$BIG_T" "$BIG_M"
done
