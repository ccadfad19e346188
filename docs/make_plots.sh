#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the two pictures of docs/ from the library's own outputs, read
# through isp-shell against the simulator:
#   docs/user_scale.png  user value against register value for a few baselines
#   docs/gain_level.png  gain level against analog and digital gain
#   docs/daynight.png    a simulated dusk and dawn: the gain level the day/night
#                        rule reads, its two thresholds and the switches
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

# A night on the virtual clock: darkness rises from level 0 to 100 over 30
# minutes and falls back; the illuminator the application turns on at night
# divides the gain the exposure needs by 8. The shell runs as a coprocess, so
# the light can follow the state it reports.
cat >"$work/daynight.isp" <<'SETTINGS'
daynight rule 80 50 10
daynight auto
[night]
color mono
ae auto 66000 90
SETTINGS
coproc SHELL { "$shell" -f - 2>&1; }
echo "sensor full" >&"${SHELL[1]}"
read -r _ <&"${SHELL[0]}" # the version line
echo "load $work/daynight.isp" >&"${SHELL[1]}"
read -r _ <&"${SHELL[0]}"
night=0
for t in $(seq 0 5 3600); do
  gain=$(awk -v t="$t" -v n="$night" 'BEGIN {
    d = t <= 1800 ? t / 18 : (3600 - t) / 18; g = 64 * 2 ^ (d / 12.5); if (n) g /= 8; if (g < 64) g = 64; printf "%d", g }')
  printf 'sim AeStatus.total_gain %s\nstep %s\nae\ndaynight\n' "$gain" "$((t * 1000))" >&"${SHELL[1]}"
  read -r ae <&"${SHELL[0]}"
  read -r state <&"${SHELL[0]}"
  level=${ae##*level }
  case $state in *"now night"*) now=1 ;; *) now=0 ;; esac
  back=$(sed -n 's/.*back to day at \([0-9]*\).*/\1/p' <<<"$state")
  [ "$now" != "$night" ] && echo "$((t / 60)).$((t % 60 * 10 / 60)) $now" >>"$work/switches.dat"
  night=$now
  echo "$t $level ${back:-50}" >>"$work/daynight.dat"
done
echo "quit" >&"${SHELL[1]}"
wait "$SHELL_PID" 2>/dev/null || true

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

set output "docs/daynight.png"
set title "Day and night over a simulated dusk and dawn (rule: night at 80, day at 50, hold 10 s)"
set xlabel "minutes"
set ylabel "gain level read"
unset logscale y
set xrange [0:60]
set xtics 5
set yrange [0:105]
set ytics 10
set key right top
set arrow from graph 0, first 80 to graph 1, first 80 nohead dashtype 2 linecolor rgb "#aa3333"
set label "night at 80" at 1, 83 textcolor rgb "#aa3333"
plot "$work/daynight.dat" using (\$1 / 60):2 with lines linewidth 2 title "gain level", \
     "$work/daynight.dat" using (\$1 / 60):3 with lines linewidth 1 dashtype 2 linecolor rgb "#3355aa" \
       title "back to day (50, less the night's drop)", \
     "$work/switches.dat" using 1:(\$2 > 0.5 ? 95 : 5):(\$2 > 0.5 ? "night" : "day") with labels point pointtype 7 offset 0, 1 \
       notitle
GNUPLOT
echo "wrote docs/user_scale.png, docs/gain_level.png and docs/daynight.png"
