#!/usr/bin/env bash
# The desktop program on a repository of N VHDs (300 by default), driven through its
# window under Xvfb: from Quick Scan to the filled tree, against the command line's
# whole `tree --quick` of the same disk; and the program's peak memory.
# bench/scan_to_tree.sh [N]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
N=${1:-300}
BIN=$ROOT/build/bin
"$BIN/make_lvm_repository" "$N" "$WORK/disk.img"
cli=$(best "$CLI" --drive "$WORK/disk.img" tree --quick)
read -r gui items peak < <(CORVANTA_TIMING=1 CORVANTA_BIN_DIR=$BIN "$ROOT/tests/gui/session.sh" "$WORK/disk.img" \
  "$ROOT/bench/scan_to_tree.py" | tail -n 1)
printf 'repository of %d VHDs (%d tree items)\n' "$N" "$items"
printf '  desktop program, Quick Scan to filled tree: %.3f s (goal < 0.3 s)\n' "$gui"
printf '  corvanta-cli tree --quick, whole run:       %.3f s\n' "$cli"
printf '  ratio: %.1fx; peak memory of the desktop program: %d MiB (goal < 200 MiB)\n' \
  "$(echo "$gui / $cli" | bc -l)" "$((peak / 1024))"
