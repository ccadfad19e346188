#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The plain configure a packager types, without presets, for every build type
# on the host and with the armhf toolchain file, warnings as errors:
#   cmake -S . -B DIR -DCMAKE_BUILD_TYPE=TYPE && cmake --build DIR
set -euo pipefail
cd "$(dirname "$0")/.."
for target in host armhf; do
  toolchain=()
  [ $target = host ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$target.cmake)
  for type in Release MinSizeRel RelWithDebInfo; do
    dir=build/types/$target-$type
    echo "== $target $type"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${toolchain[@]}" >/dev/null
    cmake --build "$dir" >"$dir.log" 2>&1 || { tail -30 "$dir.log"; exit 1; }
  done
done
