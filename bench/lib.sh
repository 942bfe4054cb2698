# Shared by the benchmark scripts. best CMD...: the best wall time of three runs,
# in seconds (files "$WORK"/out.* are removed before each run).
best() {
  local best=""
  for _ in 1 2 3; do
    rm -f "$WORK"/out.*
    local start end t
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# bench_setup: ROOT (the source tree), CLI (unless given) and WORK, a folder removed
# when the script ends.
bench_setup() {
  ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  CLI=${CLI:-$ROOT/build/bin/corvanta-cli}
  WORK=$(mktemp -d)
  trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
}
