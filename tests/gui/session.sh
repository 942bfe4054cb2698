#!/usr/bin/env bash
# Runs the desktop program in a fresh X server (Xvfb) with an accessibility bus,
# then a Python driver against it: session.sh DRIVE SCRIPT [ARGS...]
# CORVANTA_SESSION_MORE_DRIVES, one path per line, are given after DRIVE.
# The driver reads and clicks the program through AT-SPI, as a screen reader user
# does. Everything started here is stopped again when it ends.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${CORVANTA_BIN_DIR:-$HERE/../../build/bin}
DRIVE=$1
export CORVANTA_SESSION_DRIVE=$DRIVE CORVANTA_SESSION_BIN=$BIN
shift
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    pkill -P "$pid" 2>/dev/null || true  # the bus launcher's own dbus-daemon
    kill "$pid" 2>/dev/null || true
  done
  # Gone before the next session starts its own server.
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# Xvfb picks a free display itself and says which; the server is used only once a
# client has connected to it (another server starting at the same moment can take
# the number first, and then this one is started again).
for attempt in 1 2 3; do
  : >"$WORK/display"
  Xvfb -displayfd 3 -screen 0 "${CORVANTA_SCREEN:-1400x900}x24" -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$WORK/display")"
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill "${PIDS[-1]}" 2>/dev/null || true
  [ $attempt = 3 ] && { echo "no X server could be started" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
# Export records of its own too.
export XDG_STATE_HOME="${CORVANTA_STATE_HOME:-$WORK/state}"
eval "$(dbus-launch --sh-syntax)"
PIDS+=("$DBUS_SESSION_BUS_PID")
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
PIDS+=($!)
# A settings file of its own: the session must not change the caller's. A program
# that could not reach the new server in its first moments is started once more.
for attempt in 1 2 3; do
  DRIVES=(--drive "$DRIVE")
  while IFS= read -r more; do [ -n "$more" ] && DRIVES+=(--drive "$more"); done <<<"${CORVANTA_SESSION_MORE_DRIVES:-}"
  (cd "$WORK" && exec "$BIN/corvanta" "${DRIVES[@]}" </dev/null) >"$WORK/corvanta.log" 2>&1 &
  PIDS+=($!)
  sleep 1
  kill -0 "${PIDS[-1]}" 2>/dev/null && break
  grep -v '^\(read\|parse\)' "$WORK/corvanta.log" | head -n 3 >&2
done
export CORVANTA_SESSION_LOG="$WORK/corvanta.log" CORVANTA_SESSION_PID="${PIDS[-1]}"
status=0
/usr/bin/python3 "$@" || status=$?
[ $status = 0 ] || tail -n 20 "$WORK/corvanta.log" >&2
exit $status
