#!/usr/bin/env bash
# Full scan of a sparse 4 GiB image file holding the 144 MiB demo disk (as ddrescue
# leaves the image of a failing disk) against `dd bs=4M` reading the same file:
# both wall times (best of three) and their ratio; the goal is at most 0.5, as the
# scan reads only the file's data. OLD_CLI=path adds another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
SIZE_MIB=${SIZE_MIB:-4096}
IMAGE=$WORK/sparse.img
"$CLI" demo "$IMAGE" >/dev/null
truncate -s $((SIZE_MIB << 20)) "$IMAGE"

DD=$(best dd if="$IMAGE" of=/dev/null bs=4M)
printf 'sparse %s MiB image holding the demo disk\n' "$SIZE_MIB"
printf 'dd bs=4M:            %.3f s\n' "$DD"
for cli in "$CLI" ${OLD_CLI:+"$OLD_CLI"}; do
  SCAN=$(best "$cli" --drive "$IMAGE" tree --full)
  FOUND=$("$cli" --drive "$IMAGE" tree --full 2>/dev/null | grep -c 'VHD ' || true)
  printf '%s\n  full scan:         %.3f s  (%s images found)\n' "$cli" "$SCAN" "$FOUND"
  printf '  ratio:             %.3f\n' "$(echo "$SCAN / $DD" | bc -l)"
done
