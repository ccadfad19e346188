#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example daemon with --io on a sysfs-like tree the test makes: a second
# daemon asking for the same lines is refused with the owner named; the
# illuminator's contact switches to night and back, moving the IR-cut
# filter's line and the lamp's, and show in-use says why; a boot with the
# contact closed starts at night, the filter out before the socket is served.
#
#   daemon_io_test.sh DAEMON SHELL WORK [EMULATOR WORDS...]
set -euo pipefail
daemon=$1 shell=$2 work=$3
shift 3
emu=("$@")
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  return 0
}
trap cleanup EXIT
fail() {
  echo "daemon_io_test: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" >&2; done
  exit 1
}
rm -rf "$work"
mkdir -p "$work/tree/run" "$work/tree/sys/class/gpio/gpio5" "$work/tree/sys/class/gpio/gpio20" \
  "$work/tree/sys/class/gpio/gpio22"
tree=$work/tree
value() { cat "$tree/sys/class/gpio/gpio$1/value"; }
for g in 5 20 22; do echo 0 >"$tree/sys/class/gpio/gpio$g/value"; done
cat >"$work/wiring" <<WIRING
root $tree
lock /run/daynight.lock
contact 5
ircut hold 20
lamp gpio 22
WIRING
cat >"$work/camera.isp" <<SETTINGS
daynight rule 80 50 1
daynight sources contact gain
daynight auto
[night]
color mono
ae auto 66000 90
SETTINGS

start() { # NAME: a daemon on its own socket
  "${emu[@]}" "$daemon" --socket "$work/$1.sock" --settings "$work/camera.isp" --io "$work/wiring" \
    >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    [ -S "$work/$1.sock" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || return 1
    sleep 0.05
  done
  fail "$1: no socket after 10 s"
}
until_value() { # GPIO VALUE: waits up to 10 s
  for _ in $(seq 200); do
    [ "$(value "$1")" = "$2" ] && return 0
    sleep 0.05
  done
  fail "gpio $1 is $(value "$1"), not $2, after 10 s"
}
in_use() { "${emu[@]}" "$shell" --connect "$work/a.sock" -c "show in-use"; }

start a || fail "the first daemon did not start"
grep -q "the day/night lines are camera_daemon's" "$work/a.log" || fail "no owner line"
# The second is refused, naming the first.
if start b; then fail "a second daemon took the same lines"; fi
wait "${pids[-1]}" && fail "the second daemon's status is 0" || true
grep -q "^camera_daemon: --io $tree/run/daynight.lock: the day/night lines are held by camera_daemon (pid ${pids[0]})$" \
  "$work/b.log" || fail "the refusal does not name the owner"

# Dusk by the contact: after the 1 s hold the filter goes out, then the lamp.
echo 1 >"$tree/sys/class/gpio/gpio5/value"
until_value 22 1
[ "$(value 20)" = 1 ] || fail "the lamp is on and the filter is not out"
in_use | grep -q "^switched night source contact value 1 at " || fail "show in-use: $(in_use)"
in_use | grep -q "^source contact used 1$" || fail "show in-use: $(in_use)"
# Dawn.
echo 0 >"$tree/sys/class/gpio/gpio5/value"
until_value 20 0
[ "$(value 22)" = 0 ] || fail "the filter is in and the lamp still on"
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the daemon's status on SIGTERM"
pids=()

# A boot in the dark: night at once, the filter out before the socket is served.
echo 1 >"$tree/sys/class/gpio/gpio5/value"
start a || fail "the daemon did not start in the dark"
[ "$(value 20)" = 1 ] || fail "booting in the dark, the filter is not out when the socket appears"
in_use | grep -q "^daynight night" || fail "booting in the dark: $(in_use)"
in_use | grep -q "^switched night source contact value 1 at " || fail "booting in the dark: $(in_use)"
echo "daemon_io_test: ok"
