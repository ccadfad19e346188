#!/usr/bin/env bash
# Draws the two pictures of the README from the library's own outputs, read
# through isp-shell against the simulator:
#   docs/user_scale.png  user value against register value for a few baselines
#   docs/gain_level.png  gain level against analog and digital gain
# Needs gnuplot (Debian: gnuplot-nox). Usage: docs/make_plots.sh [path/to/isp-shell]
set -euo pipefail
cd "$(dirname "$0")/.."
shell=${1:-build/default/tools/isp-shell}
if [ ! -x "$shell" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target isp-shell >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# User value -> contrast register value, for baselines 0, 64, 128, 200 and 255.
for base in 0 64 128 200 255; do
  {
    echo "sensor full"
    echo "sim ContrastCfg.value $base"
    echo "init"
    for v in $(seq 0 255); do
      echo "contrast value $v"
      echo "sim ContrastCfg.value"
    done
  } > "$work/scale.isp"
  "$shell" -f "$work/scale.isp" | awk -F': ' '/^ContrastCfg.value/ { print n++, $2 }' > "$work/base$base.dat"
done

# Gain level -> analog and digital gain for a sensor with 15.5x analog gain and
# 4x digital gain (992 and 256 in 1/64 steps).
{
  echo "sensor full"
  echo "sim AeDefaultCfg.max_again 992"
  echo "sim AeDefaultCfg.max_dgain 256"
  echo "init"
  for level in $(seq 0 100); do
    echo "ae manual 10000 $level"
    echo "sim AeDefaultCfg.manual_again"
    echo "sim AeDefaultCfg.manual_dgain"
  done
} > "$work/gain.isp"
"$shell" -f "$work/gain.isp" |
  awk -F': ' '/manual_again/ { a = $2 } /manual_dgain/ { print n++, a / 64, $2 / 64, a * $2 / 4096 }' > "$work/gain.dat"

gnuplot <<GNUPLOT
set terminal pngcairo size 800,520 font "DejaVu Sans,11"
set output "docs/user_scale.png"
set title "User value against register value (128 = the setting at initialisation)"
set xlabel "user value"
set ylabel "register value"
set xrange [0:255]
set yrange [0:260]
set xtics 32
set ytics 32
set grid
set key left top
plot for [b in "0 64 128 200 255"] "$work/base".b.".dat" using 1:2 with lines linewidth 2 title "baseline ".b

set output "docs/gain_level.png"
set title "Gain level against gain (largest analog 15.5x, digital 4x)"
set xlabel "gain level"
set ylabel "gain (times unity)"
set xrange [0:100]
set xtics 10
set logscale y 2
set yrange [0.9:80]
set ytics ("1" 1, "2" 2, "4" 4, "8" 8, "16" 16, "32" 32, "64" 64)
set key left top
plot "$work/gain.dat" using 1:2 with lines linewidth 2 title "analog", \
     "$work/gain.dat" using 1:3 with lines linewidth 2 title "digital", \
     "$work/gain.dat" using 1:4 with lines linewidth 2 dashtype 2 title "total"
GNUPLOT
echo "wrote docs/user_scale.png and docs/gain_level.png"
