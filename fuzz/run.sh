#!/usr/bin/env bash
# Fuzz one harness for a while: fuzz/run.sh NAME SECONDS [extra libFuzzer flags]
# New inputs go to build-fuzz/corpus/NAME (merge the useful ones into fuzz/corpus);
# crashes, leaks, timeouts and memory blow-ups to build-fuzz/artifacts/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NAME=$1
SECONDS_TO_RUN=${2:-60}
shift 2 || true
"$ROOT/fuzz/build.sh"
OUT=$ROOT/build-fuzz
mkdir -p "$OUT/corpus/$NAME" "$OUT/artifacts"
DICT=""
# Metadata rings are up to 64 MiB: the shapes that cost a ring reader need inputs of MiBs.
# (A ring of MiBs holds thousands of volumes: reading them all under the sanitizers
# takes a second or two, linearly; the time limit grows with the length.)
MAX_LEN=131072
TIMEOUT=1
case $NAME in
  lvm_history|lvm_capture) MAX_LEN=8388608 TIMEOUT=10 ;;
esac
case $NAME in
  metadata_reader|lvm_capture|sibling_readers) DICT="-dict=$ROOT/fuzz/lvm.dict" ;;
  vhd|full_scan) DICT="-dict=$ROOT/fuzz/vhd.dict" ;;
  metadata_volume|host_database) DICT="-dict=$ROOT/fuzz/names.dict" ;;
esac
# A smaller quarantine keeps AddressSanitizer's own memory out of the 512 MiB limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
exec "$OUT/bin/fuzz_$NAME" $DICT -max_total_time="$SECONDS_TO_RUN" -timeout=$TIMEOUT -rss_limit_mb=512 \
  -max_len=$MAX_LEN -artifact_prefix="$OUT/artifacts/$NAME-" -print_final_stats=1 "$@" \
  "$OUT/corpus/$NAME" "$ROOT/fuzz/corpus/$NAME"
