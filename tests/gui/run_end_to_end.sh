#!/usr/bin/env bash
# The end-to-end test of the desktop program: the demo disk, a fresh X server with an
# accessibility bus, and end_to_end.py reading and clicking the real program.
set -euo pipefail
BIN_DIR=$1
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BIN_DIR/corvanta-cli" demo "$WORK/demo.img" >/dev/null
CORVANTA_BIN_DIR=$BIN_DIR "$HERE/session.sh" "$WORK/demo.img" "$HERE/end_to_end.py"
