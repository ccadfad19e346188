#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The camera on a PC in one command: the example camera daemon on the
# simulator and isp-onvif on 127.0.0.1, with a users file made for this run
# (a fresh random password). Prints the page's address, the login, the
# ONVIF device address and the control socket; Ctrl-C stops both.
#
#   scripts/camera_on_pc.sh [BUILD_DIR] [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."
b=${1:-build/default}
port=${2:-8080}
for f in examples/camera_daemon onvif/isp-onvif; do
  [ -x "$b/$f" ] || { echo "camera_on_pc: no $b/$f: build first (cmake --workflow --preset default)" >&2; exit 1; }
done
work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 0' INT TERM
mkdir -m 750 "$work/run"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
printf 'admin Administrator %s\n' "$password" >"$work/users"
chmod 600 "$work/users"
cp "$b/onvif/isp-onvif" "$work/isp-onvif"
group=() user=()
if [ "$(id -u)" = 0 ]; then # isp-onvif runs unprivileged: as nobody, admitted by its group
  chgrp 65534 "$work/run"
  chown 65534:65534 "$work/users"
  group=(--group 65534)
  user=(--user 65534:65534)
fi
printf 'daynight rule 80 50 10\n[night]\ncolor mono\nae auto 66000 90\n' >"$work/camera.isp"
"$b/examples/camera_daemon" --socket "$work/run/isp.sock" --settings "$work/camera.isp" "${group[@]}" \
  >"$work/camera.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/run/isp.sock" ] && break; sleep 0.05; done
"$work/isp-onvif" --connect "$work/run/isp.sock" --listen "127.0.0.1:$port" --users "$work/users" "${user[@]}" \
  --name pc-camera >"$work/onvif.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/onvif.log" && break; sleep 0.05; done
grep -q listening "$work/onvif.log" || { cat "$work/onvif.log" >&2; exit 1; }
echo "the tuning page:  http://127.0.0.1:$port/"
echo "the login:        admin / $password"
echo "ONVIF device:     http://127.0.0.1:$port/onvif/device_service"
echo "control socket:   $work/run/isp.sock (isp-shell --connect it)"
echo "the settings:     $work/camera.isp (removed at the end)"
echo "Ctrl-C stops both."
wait
