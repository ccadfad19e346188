#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per call of every exported call on 32-bit ARM, against its
# floor (the bare calls: the same platform and driver calls, with no logic and
# no clearing of records the platform fills), counted under qemu-arm: with -singlestep each line of the
# exec trace is one executed instruction. The count is deterministic: the
# same build gives the same figures on any machine.
#
# Two builds of the library at -Os (MinSizeRel), the one that ships: Debian's
# armv7-a (no divide instruction; run as a Cortex-A8) and -mcpu=cortex-a7
# (udiv and sdiv; run as a Cortex-A7). The platform is a stub in which each
# record call is one memcpy (bench/icount/stub_platform.c).
#
#   scripts/icount.sh [--O2] [CASE-REGEX]
#     --O2    build at -O2 instead of -Os
set -euo pipefail
cd "$(dirname "$0")/.."
opt=Os
if [ "${1:-}" = "--O2" ]; then
  opt=O2
  shift
fi
filter=${1:-.}

build() { # dir cpu-flags
  local type=MinSizeRel extra=()
  if [ "$opt" = O2 ]; then
    type=Release
    extra=(-DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG")
  fi
  cmake -S . -B "$1" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake -DCMAKE_BUILD_TYPE=$type \
    -DQZADV_ISP_TESTS=OFF -DQZADV_ISP_ICOUNT=ON -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" "${extra[@]}" >/dev/null
  cmake --build "$1" --target icount_driver >/dev/null
}
build build/icount-armv7-$opt ""
build build/icount-a7-$opt "-mcpu=cortex-a7"

python3 - "$opt" "$filter" <<'PY'
import concurrent.futures, os, re, subprocess, sys
opt, pattern = sys.argv[1], re.compile(sys.argv[2])
N = 16
configs = [("armv7-a", f"build/icount-armv7-{opt}", "cortex-a8"), ("cortex-a7", f"build/icount-a7-{opt}", "cortex-a7")]

def qemu(cpu, args, trace=True):
    cmd = ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-cpu", cpu]
    if trace:
        cmd += ["-singlestep", "-d", "exec,nochain", "-D", "/dev/fd/3"]
    return cmd + args

def count(cpu, driver, case, which, n):
    # The trace goes to fd 3, counted as it streams; the program's own output is dropped.
    r = subprocess.run(" ".join(map(shlex_quote, qemu(cpu, [driver, case, which, f"{n:04d}"]))) +
                       " 3>&1 >/dev/null | grep -c '^Trace'", shell=True, capture_output=True, text=True)
    return int(r.stdout.strip() or 0)

def shlex_quote(s):
    import shlex
    return shlex.quote(s)

def per_call(cpu, driver, case, which):
    # After one warm-up call in both runs: N calls minus none, per call.
    return (count(cpu, driver, case, which, N) - count(cpu, driver, case, which, 0)) / N

for label, build, cpu in configs:
    driver = f"{build}/bench/icount_driver"
    cases = [c for c in subprocess.run(qemu(cpu, [driver, "--list"], trace=False), capture_output=True,
                                       text=True, check=True).stdout.split() if pattern.search(c)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        jobs = {(c, w): pool.submit(per_call, cpu, driver, c, w) for c in cases for w in ("lib", "floor")}
        rows = [(c, jobs[(c, "lib")].result(), jobs[(c, "floor")].result()) for c in cases]
    print(f"armhf -{opt}, {label} (qemu -cpu {cpu}): instructions per call")
    print(f"  {'case':34s} {'library':>8s} {'floor':>8s} {'ratio':>6s}")
    for c, lib, floor in rows:
        print(f"  {c:34s} {lib:8.0f} {floor:8.0f} {lib / floor:6.2f}")
    worst = max(rows, key=lambda r: r[1] / r[2])
    print(f"  worst ratio: {worst[1] / worst[2]:.2f}, {worst[0]}\n")
PY
