#!/usr/bin/env bash
# Nanoseconds per call of every exported call against the simulator, and its
# ratio to the floor: the same platform calls with no logic of their own.
# Pinned to one core, median of five runs; a few nanoseconds still vary with
# the machine's load, so read ratios near 1 as equal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c 2 build/bench/bench/bench_calls --benchmark_out="$out" --benchmark_out_format=json --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
ns = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
names = [n for n in ns if not n.endswith("/floor")]
print(f"{'call':28s} {'ns/call':>9s} {'floor ns':>9s} {'ratio':>6s}")
for n in names:
    f = ns.get(n + "/floor")
    ratio = ns[n] / f if f and f > 0 else float("nan")
    print(f"{n:28s} {ns[n]:9.1f} {f:9.1f} {ratio:6.2f}")
PY
