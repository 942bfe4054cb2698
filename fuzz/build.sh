#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, address and undefined-behaviour sanitizers) into build-fuzz/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/build-fuzz
if [ ! -f "$OUT/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_FUZZ=ON >/dev/null
fi
cmake --build "$OUT" -j"$(nproc)" >/dev/null
