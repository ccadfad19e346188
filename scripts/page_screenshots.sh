#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copies the screenshots the browser test took (tests/onvif/page.test.js, in
# the build tree) to docs/, for docs/page.md.
#
#   scripts/page_screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
shots=${1:-build/default}/tests/onvif/screenshots
for f in tuning_page.png tuning_page_phone.png tuning_dusk.png; do
  [ -f "$shots/$f" ] || { echo "page_screenshots: no $shots/$f: run ctest --preset browser first" >&2; exit 1; }
  cp "$shots/$f" docs/
done
echo "copied to docs/: tuning_page.png tuning_page_phone.png tuning_dusk.png"
