#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of the library (src/) over the host test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v gcovr >/dev/null || { apt-get update && apt-get install -y gcovr; }
build=build/coverage
cmake --preset coverage >/dev/null
find "$build" -name '*.gcda' -delete 2>/dev/null || true
cmake --build --preset coverage >/dev/null
ctest --preset coverage >/dev/null
gcovr --root . --filter 'src/' --object-directory "$build" --exclude-unreachable-branches --exclude-throw-branches \
      --txt --print-summary
