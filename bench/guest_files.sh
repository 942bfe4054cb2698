#!/usr/bin/env bash
# Files inside a guest: a guest disk (MBR, one ext4 partition holding a file of
# FILE_MIB MiB and a folder of ENTRIES files) saved as a dynamic VHD in a folder drive.
# Prints, best of three:
#   copy of the file vs export img of the whole disk, per GiB (the ratio should stay
#   under 1.5);
#   listing the folder from the command line (files --json) and in the desktop
#   program's Files page (when built), each in seconds (goal: under 0.5 s).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
FILE_MIB=${FILE_MIB:-1024}
ENTRIES=${ENTRIES:-10000}
PAGE=${PAGE:-$ROOT/build/bin/files_page_bench}

content=$WORK/content
mkdir -p "$content/many"
# Data that does not compress or sparsify: every 4 KiB block differs.
python3 - "$content/big.bin" "$FILE_MIB" <<'PY'
import sys, hashlib
path, mib = sys.argv[1], int(sys.argv[2])
block = hashlib.sha512(b"corvanta").digest() * 64
with open(path, "wb") as f:
    for i in range(mib * 256):
        f.write(i.to_bytes(8, "little") + block[8:])
PY
python3 - "$content/many" "$ENTRIES" <<'PY'
import sys, os
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(folder, f"file-{i:05d}.txt"), "w") as f:
        f.write(f"{i}\n")
PY
fs_mib=$((FILE_MIB + FILE_MIB / 8 + 128))
truncate -s "${fs_mib}M" "$WORK/fs.img"
mkfs.ext4 -q -F -b 4096 -d "$content" "$WORK/fs.img"
rm -rf "$content"
truncate -s $(((fs_mib + 2) << 20)) "$WORK/guest.raw"
echo "start=2048, size=$((fs_mib * 2048)), type=83" | sfdisk -q "$WORK/guest.raw"
dd if="$WORK/fs.img" of="$WORK/guest.raw" bs=1M seek=1 conv=notrunc,sparse status=none
rm "$WORK/fs.img"
mkdir -p "$WORK/drive"
qemu-img convert -q -f raw -O vpc -o subformat=dynamic,force_size=on "$WORK/guest.raw" \
  "$WORK/drive/4a3b2c1d-0e9f-4a8b-9c7d-6e5f4a3b2c1d.vhd"
disk_mib=$(( $(stat -c %s "$WORK/guest.raw") >> 20 ))
rm "$WORK/guest.raw"
sync

# The outputs on another file system than the source folder's, as a rescue needs.
OUT=$(mktemp -d -p /dev/shm)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"; rm -rf "$OUT"' EXIT
copy=$(best "$CLI" --drive "$WORK/drive" copy 0/0/0/0:/big.bin --to "$OUT" --force)
export_img=$(best "$CLI" --drive "$WORK/drive" export img 0/0/0 --to "$OUT" --force)
[ -s "$OUT/big.bin" ] && [ -s "$OUT/VHD000.img" ] || { echo "the copy or the export failed" >&2; exit 1; }
echo "copy of a ${FILE_MIB} MiB guest file: ${copy} s"
echo "export img of the ${disk_mib} MiB disk: ${export_img} s"
echo "per GiB, copy / export img: $(echo "($copy / $FILE_MIB) / ($export_img / $disk_mib)" | bc -l | cut -c1-5)"
list=$(best "$CLI" --json --drive "$WORK/drive" files 0/0/0/0:/many)
echo "files --json of a folder of ${ENTRIES} entries: ${list} s"
if [ -x "$PAGE" ]; then
  echo "the Files page showing it (seconds, entries): $("$PAGE" "$WORK/drive" 0/0/0/0 /many)"
fi
