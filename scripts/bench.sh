#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Nanoseconds per call of every exported call against the simulator, and its
# ratio to the floor: the same platform calls with no logic of their own.
# With --layer: the control layer's set and get (qzctl_exec) beside the raw
# calls they make, with no subscriber and with one, and what the layer adds.
# Pinned to one core; fifteen short runs of each, in random order, so that a
# drift of the machine's speed (a virtual machine's neighbours, its clock)
# falls on all alike. The median and the fastest run are shown: on a busy
# machine the fastest is the steadier. A few nanoseconds still vary, so read
# ratios near 1 as equal.
#
#   scripts/bench.sh [--layer] [BENCHMARK OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=bench_calls
if [ "${1:-}" = --layer ]; then
  bench=bench_layer
  shift
fi
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c 2 build/bench/bench/$bench --benchmark_out="$out" --benchmark_out_format=json --benchmark_min_time=0.05 --benchmark_repetitions=15 \
  --benchmark_enable_random_interleaving=true "$@"
python3 - "$out" "$bench" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
times, order = {}, {}
for r in runs:
    if r.get("run_type") == "iteration":
        times.setdefault(r["run_name"], []).append(r["real_time"])
        order[r["run_name"]] = r["family_index"]  # the calls' own order, whatever order they ran in
if sys.argv[2] == "bench_layer":
    print(f"{'case':24s} {'median ns':>9s} {'over raw':>8s}  {'fastest':>7s} {'over raw':>8s}")
    for n in sorted(times, key=order.get):
        raw = times[n.split("/")[0] + "/raw"]
        t = times[n]
        print(f"{n:24s} {statistics.median(t):9.1f} {statistics.median(t) - statistics.median(raw):8.1f}"
              f"  {min(t):7.1f} {min(t) - min(raw):8.1f}")
    sys.exit(0)
names = sorted((n for n in times if not n.endswith("/floor")), key=order.get)
print(f"{'call':28s} {'median ns':>9s} {'floor':>7s} {'ratio':>6s}  {'fastest':>7s} {'floor':>7s} {'ratio':>6s}")
for n in names:
    t, f = times[n], times.get(n + "/floor", [float("nan")])
    med, fmed = statistics.median(t), statistics.median(f)
    print(f"{n:28s} {med:9.1f} {fmed:7.1f} {med / fmed:6.2f}  {min(t):7.1f} {min(f):7.1f} {min(t) / min(f):6.2f}")
PY
