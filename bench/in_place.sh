#!/usr/bin/env bash
# Reading a disk in place. A 1 GiB VHD (MIB to change it) in an LVM repository,
# its drive image in the page cache:
#   - disk.img of the mount read with 1 MiB reads, against the same bytes read from
#     a plain file (goal: at most 3 times), and vhdimount over the VHD extracted to
#     a file, where libvhdi-utils is installed;
#   - qemu-img convert to raw from `serve` over a Unix socket, against qemu-img
#     converting the extracted VHD file itself (goal: at most 1.2 times).
# Best of three each. Needs FUSE (/dev/fuse) and nbdkit.
set -euo pipefail
# vhdimount (libvhdi-utils) is the reference; the project's scripts install it.
source "$(dirname "$0")/../scripts/common.sh"
install_packages libvhdi-utils
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_CHAIN:-$ROOT/build/bin/make_chain_repository}
MIB=${MIB:-1024}
"$MAKE" "$WORK/disk.img" "$MIB"
D=(--drive "$WORK/disk.img")
mkdir -p "$WORK/x" "$WORK/mnt" "$WORK/vhdi"
"$CLI" "${D[@]}" export img 0/0/0 --to "$WORK/x" 2>/dev/null
"$CLI" "${D[@]}" export vhd 0/0/0 --to "$WORK/x" 2>/dev/null
read_all() { dd if="$1" of=/dev/null bs=1M status=none; }
# The mount keeps what it served in the page cache; each timed read starts with the
# caches dropped (as root) and only the drive image (or the plain file) read back in,
# so that what is timed is the reading through the mount, not the kernel's cache.
fresh_read() {
  local warm=$1 file=$2
  if [ -w /proc/sys/vm/drop_caches ]; then sync; echo 1 > /proc/sys/vm/drop_caches; fi
  read_all "$warm"
  local start end
  start=$(date +%s.%N); read_all "$file"; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
best_fresh() {
  local best="" t
  for _ in 1 2 3; do
    t=$(fresh_read "$1" "$2")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
for f in "$WORK/disk.img" "$WORK/x/VHD000.img" "$WORK/x/VHD000.vhd"; do read_all "$f"; done  # into the page cache

PLAIN=$(best_fresh "$WORK/x/VHD000.img" "$WORK/x/VHD000.img")
"$CLI" "${D[@]}" mount 0/0 "$WORK/mnt" 2>/dev/null &
MOUNT_PID=$!
for _ in $(seq 300); do mountpoint -q "$WORK/mnt" && break; sleep 0.1; done
MOUNTED=$(best_fresh "$WORK/disk.img" "$WORK/mnt/VHD000/disk.img")
cmp "$WORK/mnt/VHD000/disk.img" "$WORK/x/VHD000.img"
kill -INT $MOUNT_PID; wait $MOUNT_PID || true
printf 'read %d MiB with 1 MiB reads (page cache):\n  plain file:        %.3f s\n  corvanta mount:    %.3f s  (%.2f x)\n' \
  "$MIB" "$PLAIN" "$MOUNTED" "$(echo "$MOUNTED / $PLAIN" | bc -l)"
if command -v vhdimount >/dev/null; then
  vhdimount "$WORK/x/VHD000.vhd" "$WORK/vhdi" >/dev/null 2>&1
  VHDI=$(best_fresh "$WORK/x/VHD000.vhd" "$WORK/vhdi/vhdi1")
  fusermount -u "$WORK/vhdi" 2>/dev/null || fusermount3 -u "$WORK/vhdi"
  printf '  vhdimount (file):  %.3f s  (%.2f x)\n' "$VHDI" "$(echo "$VHDI / $PLAIN" | bc -l)"
else
  echo "  vhdimount:         not installed (Debian: libvhdi-utils)"
fi

"$CLI" "${D[@]}" serve 0/0/0 --socket "$WORK/disk.sock" 2>/dev/null &
SERVE_PID=$!
for _ in $(seq 300); do [ -S "$WORK/disk.sock" ] && break; sleep 0.1; done
SERVED=$(best qemu-img convert -f raw -O raw "nbd+unix:///?socket=$WORK/disk.sock" "$WORK/out.served")
kill -INT $SERVE_PID; wait $SERVE_PID || true
DIRECT=$(best qemu-img convert -f vpc -O raw "$WORK/x/VHD000.vhd" "$WORK/out.direct")
# The floor of NBD itself here: nbdkit's own file plugin serving the raw export.
nbdkit -r -f -U "$WORK/file.sock" file "$WORK/x/VHD000.img" &
FILE_PID=$!
for _ in $(seq 300); do [ -S "$WORK/file.sock" ] && break; sleep 0.1; done
FLOOR=$(best qemu-img convert -f raw -O raw "nbd+unix:///?socket=$WORK/file.sock" "$WORK/out.floor")
kill $FILE_PID; wait $FILE_PID || true
printf 'qemu-img convert to raw:\n  the extracted VHD:        %.3f s\n  corvanta serve:           %.3f s  (%.2f x)\n' \
  "$DIRECT" "$SERVED" "$(echo "$SERVED / $DIRECT" | bc -l)"
printf '  nbdkit file (raw export): %.3f s  (%.2f x): what NBD over a Unix socket costs here\n' \
  "$FLOOR" "$(echo "$FLOOR / $DIRECT" | bc -l)"
