#!/usr/bin/env bash
# `export img` of the grandchild of a 3-deep chain of MIB MiB images (three raw
# images written: it and its parents) against `export img` of the base alone:
# both wall times (best of three) and their ratio; the goal is at most 4 (three
# images written, each merged a block at a time). OLD_CLI=path adds another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
MAKE=${MAKE_CHAIN:-$ROOT/build/bin/make_chain_repository}
MIB=${MIB:-512}
"$MAKE" "$WORK/chain.img" "$MIB"
mkdir -p "$WORK/exports"
for cli in "$CLI" ${OLD_CLI:+"$OLD_CLI"}; do
  BASE=$(best bash -c "rm -f '$WORK'/exports/*; '$cli' --drive '$WORK/chain.img' export img 0/0/0 --to '$WORK/exports'")
  GRAND=$(best bash -c "rm -f '$WORK'/exports/*; '$cli' --drive '$WORK/chain.img' export img 0/0/2 --to '$WORK/exports'")
  printf '%s\n  base alone:     %.3f s\n  grandchild:     %.3f s\n  ratio:          %.2f\n' "$cli" "$BASE" "$GRAND" \
    "$(echo "$GRAND / $BASE" | bc -l)"
done
