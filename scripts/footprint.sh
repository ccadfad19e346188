#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Footprint of libqzadv_isp.so on 32-bit ARM at -Os (Thumb-2): section sizes,
# the stack of every exported call, NEEDED entries and imported symbols.
#
# Stack: each function's own frame comes from -fstack-usage; a call's stack is
# its frame plus the deepest chain of library functions it calls (from
# -fcallgraph-info), which is what a caller must budget for. Platform calls and
# libc are outside the library and not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/footprint
cmake --preset footprint >/dev/null
cmake --build --preset footprint --target qzadv_isp >/dev/null
lib=$build/src/libqzadv_isp.so
map=src/qzadv_isp.map

echo "libqzadv_isp.so, armhf, -Os"
arm-linux-gnueabihf-readelf -SW "$lib" | python3 -c '
import re, sys
size = {}
for line in sys.stdin:
    m = re.search(r"\]\s+(\.\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", line)
    if m:
        size[m.group(1)] = int(m.group(2), 16)
for s in (".text", ".rodata", ".data", ".bss"):
    print(f"  {s:8s} {size.get(s, 0):6d} bytes")
code = size.get(".text", 0) + size.get(".rodata", 0)
print(f"  .text + .rodata: {code} bytes ({code / 1024:.2f} KiB)")
'
exports=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '[A-Za-z_][A-Za-z0-9_]*;' | tr -d ';')
python3 - "$build" $exports <<'PY'
import glob, re, sys
build, exports = sys.argv[1], sys.argv[2:]
frame, calls = {}, {}
for ci in glob.glob(build + "/src/**/*.ci", recursive=True):
    text = open(ci).read()
    for m in re.finditer(r'node: \{ title: "([^"]+)" label: "([^"]*)"', text):
        name, label = m.group(1), m.group(2)
        su = re.search(r'(\d+) bytes \((static|dynamic[^)]*)\)', label)
        frame.setdefault(name, int(su.group(1)) if su else 0)
    for m in re.finditer(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', text):
        calls.setdefault(m.group(1), set()).add(m.group(2))

def depth(fn, seen=()):
    if fn in seen or fn not in frame:
        return 0
    return frame[fn] + max([depth(c, seen + (fn,)) for c in calls.get(fn, ())] or [0])

rows = [(depth(f), frame.get(f, 0), f) for f in exports]
rows.sort(reverse=True)
print("stack of each exported call (own frame + deepest library callee chain), bytes:")
for total, own, f in rows:
    print(f"  {total:5d}  (own {own:4d})  {f}")
total, own, f = rows[0]
print(f"largest: {f}, {total} bytes")
PY

echo "NEEDED:"
arm-linux-gnueabihf-readelf -d "$lib" | awk '/NEEDED/ { print "  " $NF }' | tr -d '[]'
echo "imported symbols:"
arm-linux-gnueabihf-nm -D --undefined-only "$lib" | awk '{ print "  " $NF }'
