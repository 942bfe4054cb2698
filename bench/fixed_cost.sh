#!/usr/bin/env bash
# A run's fixed cost: `tree --full` of a 1 MiB image against `corvanta-cli --help`
# (best of 40 runs each); the goal is a difference within 2 ms. OLD_CLI=path adds
# another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
truncate -s 1M "$WORK/one.img"
python3 - "$WORK/one.img" "$CLI" ${OLD_CLI:+"$OLD_CLI"} <<'PY'
import subprocess, sys, time
image = sys.argv[1]
def best(args, runs=40):
    fastest = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fastest = min(fastest, time.perf_counter() - start)
    return fastest * 1000
for cli in sys.argv[2:]:
    helped = best([cli, "--help"])
    scanned = best([cli, "--drive", image, "tree", "--full"])
    print(f"{cli}\n  --help:                   {helped:6.2f} ms\n"
          f"  tree --full of 1 MiB:     {scanned:6.2f} ms\n  difference:               {scanned - helped:6.2f} ms")
PY
