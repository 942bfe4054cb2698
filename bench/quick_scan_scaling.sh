#!/usr/bin/env bash
# Quick scan of an LVM repository of SMALL VHDs and of one ten times larger (half of
# them differencing): `tree --quick`, `info` of the last VHD and `tree --quick
# --json`, best of three each, and the ratio large ÷ small: about 10 when the cost
# grows linearly (the goal: at most 12). OLD_CLI=path adds another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_LVM:-$ROOT/build/bin/make_lvm_repository}
SMALL=${SMALL:-300}
"$MAKE" "$SMALL" "$WORK/small.img"
"$MAKE" $((SMALL * 10)) "$WORK/large.img"

for cli in "$CLI" ${OLD_CLI:+"$OLD_CLI"}; do
  printf '%s\n' "$cli"
  for what in "tree --quick" "info 0/0/LAST" "tree --quick --json"; do
    S=$(best "$cli" --drive "$WORK/small.img" ${what/LAST/$((SMALL - 1))})
    L=$(best "$cli" --drive "$WORK/large.img" ${what/LAST/$((SMALL * 10 - 1))})
    printf '  %-20s %5d VHDs %.3f s, %5d VHDs %.3f s, ratio %.1f\n' "$what" "$SMALL" "$S" $((SMALL * 10)) "$L" \
      "$(echo "$L / $S" | bc -l)"
  done
done
