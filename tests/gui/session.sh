#!/usr/bin/env bash
# Runs the desktop program in a fresh X server (Xvfb) with an accessibility bus,
# then a Python driver against it: session.sh DRIVE SCRIPT [ARGS...]
# The driver reads and clicks the program through AT-SPI, as a screen reader user does.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${CORVANTA_BIN_DIR:-$HERE/../../build/bin}
if [ "${1:-}" != "--inside" ]; then
  # A fresh X server first; this script then runs again inside it.
  exec xvfb-run -a -s "-screen 0 1400x900x24" "$0" --inside "$@"
fi
shift
DRIVE=$1
shift
inner() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
  eval "$(dbus-launch --sh-syntax)"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  local bus=$!
  # A settings file of its own: the session must not change the caller's.
  local work
  work=$(mktemp -d)
  (cd "$work" && exec "$BIN/corvanta" --drive "$DRIVE") >"$work/corvanta.log" 2>&1 &
  local app=$!
  local status=0
  /usr/bin/python3 "$@" || status=$?
  kill "$app" 2>/dev/null || true
  kill "$bus" "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  [ $status = 0 ] || tail -n 20 "$work/corvanta.log" >&2
  rm -rf "$work"
  return $status
}
inner "$@"
