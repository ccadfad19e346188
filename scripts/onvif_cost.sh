#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# isp-onvif's costs, measured, never asserted: resident and private
# (anonymous) memory at idle and after load, GetImagingSettings a second with
# Digest and with the UsernameToken, SetImagingSettings' latency, each with
# isp-onvif on one core. Runs the example camera daemon on the simulator.
#
#   scripts/onvif_cost.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
b=${1:-build/default}
secs=${2:-10}
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM; [ -n "${KEEPLOG:-}" ] && trap "cp $work/onvif.log /tmp/onvif_cost.log; cleanup" EXIT
mkdir -m 750 "$work/run"
printf 'admin Administrator adm1n-Secret\n' >"$work/users"
chmod 600 "$work/users"
user_args=()
group_args=()
if [ "$(id -u)" = 0 ]; then
  chgrp 65534 "$work/run"
  chown 65534:65534 "$work/users"
  user_args=(--user 65534:65534)
  group_args=(--group 65534)
fi
cp "$b/onvif/isp-onvif" "$work/isp-onvif"
taskset -c 1 "$b/examples/camera_daemon" --socket "$work/run/isp.sock" --settings "$work/camera.isp" \
  "${group_args[@]}" >"$work/camera.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/run/isp.sock" ] && break; sleep 0.05; done
taskset -c 2 "$work/isp-onvif" --connect "$work/run/isp.sock" --listen 127.0.0.1:0 --users "$work/users" \
  "${user_args[@]}" >"$work/onvif.log" 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 100); do grep -q listening "$work/onvif.log" && break; sleep 0.05; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/onvif.log")
memory() { # what /proc says of isp-onvif: resident, and private anonymous
  awk '/^Rss:/ {r=$2} /^Anonymous:/ {a=$2} END {printf "resident %d KiB, private (anonymous) %d KiB\n", r, a}' \
    "/proc/$pid/smaps_rollup"
}
sleep 1
echo "isp-onvif at idle: $(memory)"
load=(taskset -c 3 "$b/onvif/onvif_load" "$port")
"${load[@]}" get digest "$secs"
"${load[@]}" get token "$secs"
"${load[@]}" set digest "$secs"
echo "isp-onvif after the load: $(memory)"
