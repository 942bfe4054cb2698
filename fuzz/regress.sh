#!/usr/bin/env bash
# Runs every harness once over each input of its committed corpus (no fuzzing).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/fuzz/build.sh"
status=0
for dir in "$ROOT"/fuzz/corpus/*/; do
  name=$(basename "$dir")
  if "$ROOT/build-fuzz/bin/fuzz_$name" -runs=0 -rss_limit_mb=512 -timeout=5 "$dir" > "$ROOT/build-fuzz/regress-$name.log" 2>&1; then
    echo "fuzz regression $name: $(find "$dir" -type f | wc -l) inputs passed"
  else
    echo "fuzz regression $name: FAILED"; tail -n 30 "$ROOT/build-fuzz/regress-$name.log"; status=1
  fi
done
exit $status
