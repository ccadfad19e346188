#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example camera daemon killed with SIGKILL while it saves, again and
# again, then restarted: the settings file is never torn (every restart loads
# it whole), at most one FILE.tmp stands beside it, gone after the next save,
# and the daemon serves.
#
#   scripts/kill_saves.sh [ROUNDS] [BUILD_DIR]      (1000 rounds, build/default)
set -euo pipefail
rounds=${1:-1000}
build=${2:-build/default}
daemon=$build/examples/camera_daemon shell=$build/tools/isp-shell
[ -x "$daemon" ] && [ -x "$shell" ] || { echo "kill_saves: build $build first" >&2; exit 2; }
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
sock=$work/cam.sock settings=$work/camera.isp

start() {
  "$daemon" --socket "$sock" --settings "$settings" >"$work/daemon.log" 2>&1 &
  pid=$!
  for _ in $(seq 400); do
    [ -S "$sock" ] && return 0
    sleep 0.005
  done
  echo "kill_saves: no socket" >&2
  cat "$work/daemon.log" >&2
  exit 1
}

torn=0 tmp_max=0 served=0
for round in $(seq "$rounds"); do
  start
  grep -Eq "loaded $settings|no $settings yet" "$work/daemon.log" || { torn=$((torn + 1)); cat "$work/daemon.log"; }
  # Saves as fast as they go, while the daemon is killed at a moment of chance.
  "$shell" --connect "$sock" -c "brightness $((round % 200)); save; contrast value $((round % 150)); save" \
    >/dev/null 2>&1 &
  client=$!
  sleep "0.00$((RANDOM % 9 + 1))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  wait "$client" 2>/dev/null || true
  tmps=$(find "$work" -maxdepth 1 -name 'camera.isp.tmp' | wc -l)
  [ "$tmps" -gt "$tmp_max" ] && tmp_max=$tmps
  rm -f "$sock"
done
start
"$shell" --connect "$sock" -c "brightness 1; save" >/dev/null && served=1
left=$(find "$work" -maxdepth 1 -name 'camera.isp.tmp' | wc -l)
kill -TERM "$pid"
wait "$pid" || true
pid=
echo "kill_saves: $rounds kills during saves: $torn restarts that did not load the file whole," \
  "at most $tmp_max camera.isp.tmp at once, $left after the next save; serving afterwards: $served"
[ "$torn" = 0 ] && [ "$tmp_max" -le 1 ] && [ "$left" = 0 ] && [ "$served" = 1 ]
