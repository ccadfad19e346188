#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example camera daemon driven by isp-shell --connect, as on a board: set,
# read back, save, a profile switch, refusals, a peer of another user, a
# restart that keeps the settings, a refused settings file kept beside the
# new one, a reload on SIGHUP, a clean stop on each stopping signal.
#
# Another user's peer needs root (CI runs as root): without it the test
# fails. That user (65534) runs a copy of isp-shell and its libraries in a
# directory of its own, and the socket lies in another, so the test passes
# wherever the build tree is, a 0700 home included. Every daemon it starts is stopped on every way out.
#
#   daemon_test.sh DAEMON SHELL LIBS WORK [EMULATOR WORDS...]
#   (LIBS: the shell's shared libraries, ':'-separated, named by their SONAME)
set -euo pipefail
daemon=$1 shell=$2 libs=$3 work=$4
shift 4
emu=("$@")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  [ -n "${peer_dir:-}" ] && rm -rf "$peer_dir"
  [ -n "${sock_dir:-}" ] && rm -rf "$sock_dir"
  return 0
}
trap cleanup EXIT
fail() {
  echo "daemon_test: $*" >&2
  [ -f "$work/daemon.log" ] && sed 's/^/  daemon: /' "$work/daemon.log" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "a peer of another user needs root (CI runs as root)"

rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"
# The socket in a directory of its own, out of the build tree: another user
# must reach it even when the tree is in a 0700 home.
sock_dir=$(mktemp -d "${TMPDIR:-/tmp}/qzadv_daemon_test.XXXXXX")
chmod 755 "$sock_dir"
sock=$sock_dir/cam.sock settings=$work/camera.isp
cat >"$settings" <<SETTINGS
contrast value 60
[night]
color mono
SETTINGS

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
stop() { # [SIGNAL]
  kill "-${1:-TERM}" "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" = 0 ] || fail "the daemon's exit status on SIG${1:-TERM} is $rc"
  grep -q "camera_daemon: stopping" "$work/daemon.log" || fail "no clean stop in the log on SIG${1:-TERM}"
  [ ! -e "$sock" ] || fail "the socket file outlived the daemon on SIG${1:-TERM}"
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
  matches "$work/err" "$err_re" || fail "isp-shell $*: stderr '$(cat "$work/err")' is not /$out_re/"
}
logged() { # regex: waits up to 10 s for the daemon's log to show it
  for _ in $(seq 200); do
    grep -Eq "$1" "$work/daemon.log" && return 0
    sleep 0.05
  done
  fail "the daemon's log never showed /$1/"
}

# Its options.
"${emu[@]}" "$daemon" --help >"$work/out" 2>&1 || fail "--help: status $?"
grep -q "^usage: camera_daemon --socket PATH --settings FILE" "$work/out" || fail "--help: $(cat "$work/out")"
"${emu[@]}" "$daemon" --version >"$work/out" 2>&1 || fail "--version: status $?"
grep -q "^camera_daemon (libqzadv_isp_ctl [0-9.]*)$" "$work/out" || fail "--version: $(cat "$work/out")"
# Each refusal names what is wrong, before the ISP is opened (nothing of it printed).
for refusal in "--socket $sock --settings|--settings needs a value" "--version2|unknown argument '--version2'" \
  "|--socket and --settings are needed" "--settings $work/s.isp|--socket is needed" \
  "--socket $sock --settings $work/s.isp --group no-such-group-here|--group no-such-group-here: no such group"; do
  rc=0
  # shellcheck disable=SC2086 # the arguments split on blanks, as typed
  "${emu[@]}" "$daemon" ${refusal%%|*} >"$work/out" 2>&1 || rc=$?
  [ "$rc" = 2 ] && grep -q "^camera_daemon: ${refusal#*|}$" "$work/out" && ! grep -q "ADV_ISP" "$work/out" ||
    fail "'${refusal%%|*}': $rc $(cat "$work/out")"
done
rc=0
"${emu[@]}" "$daemon" --socket "$sock" --settings "$work/$(printf 'n%.0s' $(seq 250))" >"$work/out" 2>&1 || rc=$?
[ "$rc" = 1 ] && grep -q "refused: a settings path is shorter than 1024 bytes" "$work/out" ||
  fail "a settings name past its limit: $rc $(cat "$work/out")"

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

# Another user: the socket file lets it in, the peer check does not. Its
# shell and libraries are copies in a directory it can enter.
peer_dir=$(mktemp -d "${TMPDIR:-/tmp}/qzadv_peer.XXXXXX")
chmod 755 "$peer_dir"
cp "$shell" "$peer_dir/"
IFS=':' read -r -a lib_list <<<"$libs"
for lib in "${lib_list[@]}"; do cp -L "$lib" "$peer_dir/$(basename "$lib")"; done
chmod -R a+rX "$peer_dir"
chmod 0666 "$sock"
# Under qemu-user the emulator sets the guest's LD_LIBRARY_PATH itself
# (-E LD_LIBRARY_PATH=...): the copies' folder goes first in it there too.
peer_emu=()
for word in "${emu[@]}"; do
  case $word in
    LD_LIBRARY_PATH=*) peer_emu+=("LD_LIBRARY_PATH=$peer_dir:${word#LD_LIBRARY_PATH=}") ;;
    *) peer_emu+=("$word") ;;
  esac
done
rc=0
LD_LIBRARY_PATH=$peer_dir setpriv --reuid=65534 --regid=65534 --clear-groups \
  "${peer_emu[@]}" "$peer_dir/$(basename "$shell")" --connect "$sock" -c "brightness 10" >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "another user's isp-shell: status $rc; stderr: $(cat "$work/err")"
grep -q "user 65534 is not admitted" "$work/err" || fail "another user's refusal: $(cat "$work/err")"
expect 0 '^brightness: 140$' '' -c "brightness"

# SIGHUP reloads the file; a refused reload keeps the settings in force and names the line.
printf 'contrast value 60\nbrightness 150\n' >"$settings"
kill -HUP "$pid"
logged "loaded $settings"
expect 0 '^brightness: 150$' '' -c "brightness"
printf 'brightness 90\nbrightness loud\n' >"$settings"
kill -HUP "$pid"
logged "$settings:2: brightness: VALUE 'loud' is not a number.*the settings in force stay"
expect 0 '^brightness: 150$' '' -c "brightness"
printf 'contrast value 60\nbrightness 140\n' >"$settings"
stop

# The settings survive a restart.
start
expect 0 '^brightness: 140$' '' -c "brightness"
expect 0 '^contrast: value 60$' '' -c "contrast"
stop

# A settings file that is refused: the daemon starts from the start-up
# settings, and the first save keeps the file beside the new one.
printf 'contrast value 60\nsharpness value 90\n[night]\ncolor mono\nbrightness 3OO\n' >"$settings"
cp "$settings" "$work/before"
start
grep -q "$settings:5: brightness: VALUE '3OO' is not a number" "$work/daemon.log" || fail "no path:line for the bad file"
expect 0 '^brightness: 128$' '' -c "brightness"
cmp -s "$settings" "$work/before" || fail "the refused file was changed before any save"
expect 0 "^saved $settings; the file it replaced was refused at load, and is kept as $settings.refused\$" '' \
  -c "brightness 77; save"
cmp -s "$settings.refused" "$work/before" || fail "the refused file was not kept whole"
stop

# Each stopping signal stops it cleanly.
for sig in INT QUIT USR1 USR2; do
  start
  stop "$sig"
done
echo "daemon_test: ok"
