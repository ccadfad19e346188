#!/usr/bin/env bash
# The example camera daemon driven by isp-shell --connect, as on a board: set,
# read back, save, a profile switch, refusals, a peer of another user, then a
# restart that must keep the settings, and a settings file that is refused.
# Another user's peer needs root (CI runs as root): without it the test fails.
#
#   daemon_test.sh DAEMON SHELL WORK [EMULATOR WORDS...]
set -euo pipefail
daemon=$1 shell=$2 work=$3
shift 3
emu=("$@")
fail() {
  echo "daemon_test: $*" >&2
  [ -f "$work/daemon.log" ] && sed 's/^/  daemon: /' "$work/daemon.log" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "a peer of another user needs root (CI runs as root)"

rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"
sock=$work/cam.sock settings=$work/camera.isp
cat >"$settings" <<SETTINGS
contrast value 60
[night]
color mono
SETTINGS

pid=
start() {
  "${emu[@]}" "$daemon" --socket "$sock" --settings "$settings" >"$work/daemon.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    [ -S "$sock" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the daemon exited at start"
    sleep 0.05
  done
  fail "no socket after 10 s"
}
stop() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "the daemon's exit status on SIGTERM is $rc"
  grep -q "camera_daemon: stopping" "$work/daemon.log" || fail "no clean stop in the log"
  [ ! -e "$sock" ] || fail "the socket file outlived the daemon"
}
# expect STATUS STDOUT-REGEX STDERR-REGEX SHELL-ARGS... (an empty regex: nothing at all)
matches() { # file regex
  if [ -z "$2" ]; then [ ! -s "$1" ]; else grep -Eq "$2" "$1"; fi
}
expect() {
  local want=$1 out_re=$2 err_re=$3 rc=0
  shift 3
  "${emu[@]}" "$shell" --connect "$sock" "$@" >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" = "$want" ] || fail "isp-shell $*: status $rc, want $want; stderr: $(cat "$work/err")"
  matches "$work/out" "$out_re" || fail "isp-shell $*: stdout '$(cat "$work/out")' is not /$out_re/"
  matches "$work/err" "$err_re" || fail "isp-shell $*: stderr '$(cat "$work/err")' is not /$err_re/"
}

start
grep -q "loaded $settings" "$work/daemon.log" || fail "the settings were not loaded at start"
expect 0 '^contrast: value 60$' '' -c "contrast"
expect 0 '^brightness: 140$' '' -c "brightness 140; brightness"
expect 0 "^saved $settings\$" '' -c "save"
grep -q '^brightness 140$' "$settings" || fail "save did not write the brightness"
expect 0 '^color: mono' '' -c "profile night; color"
expect 0 '^color: color' '' -c "profile base; color"
expect 1 '' "brightness: VALUE '300' is out of range 0..255" -c "brightness 300"
expect 1 '' "save: a client names no file" -c "save /etc/passwd"
expect 1 '' "dump: a simulator command; with --connect" -c "dump AeStatus"
printf 'brightness\nbrightness 999\n' >"$work/script.isp"
expect 1 '^brightness: 140$' "script.isp:2: brightness: VALUE '999'" -f "$work/script.isp"

# Another user: the socket file lets it in, the peer check does not.
chmod 0666 "$sock"
rc=0
setpriv --reuid=65534 --regid=65534 --clear-groups "${emu[@]}" "$shell" --connect "$sock" -c "brightness 10" \
  >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "another user's isp-shell: status $rc; stderr: $(cat "$work/err")"
grep -q "user 65534 is not admitted" "$work/err" || fail "another user's refusal: $(cat "$work/err")"
expect 0 '^brightness: 140$' '' -c "brightness"
stop

# The settings survive a restart.
start
expect 0 '^brightness: 140$' '' -c "brightness"
expect 0 '^contrast: value 60$' '' -c "contrast"
stop

# A settings file that is refused: kept as it is, the daemon on the start-up settings.
printf 'brightness 140\nbrightness loud\n' >"$settings"
cp "$settings" "$work/before"
start
grep -q "$settings:2: brightness: VALUE 'loud' is not a number" "$work/daemon.log" || fail "no path:line for the bad file"
expect 0 '^brightness: 128$' '' -c "brightness"
cmp -s "$settings" "$work/before" || fail "the refused file was changed"
stop
echo "daemon_test: ok"
