#!/usr/bin/env bash
# Quick scan of a repository of N small VHDs whose metadata ring holds one copy,
# and of the same repository whose ring is full of older versions (listing two
# volumes removed since): `tree --quick`, best of three each, and the ratio full ÷
# one (the goal: at most 2). N=3000 by default.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_LVM:-$ROOT/build/bin/make_lvm_repository}
N=${N:-3000}
"$MAKE" "$N" "$WORK/one.img" 1
"$MAKE" "$N" "$WORK/full.img" 64
ONE=$(best "$CLI" --drive "$WORK/one.img" tree --quick)
FULL=$(best "$CLI" --drive "$WORK/full.img" tree --quick)
VERSIONS=$("$CLI" --drive "$WORK/full.img" info 0/0 --quick 2>/dev/null | grep -E "Deleted Disks|deleted \(" || true)
printf 'tree --quick, %d VHDs: one copy %.3f s, a full ring %.3f s, ratio %.2f\n%s\n' \
  "$N" "$ONE" "$FULL" "$(echo "$FULL / $ONE" | bc -l)" "$VERSIONS"
