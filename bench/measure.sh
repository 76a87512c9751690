#!/usr/bin/env bash
# Measures the program against the present-only baseline on one private Xvfb display, times the
# drawing path with micro-benchmarks, and follows frame rate and memory as the run goes on.
# Writes results.txt, results.png and the raw samples into BUILD/bench/.
#
# Usage: bench/measure.sh BUILD [--quick]    (./benchmark builds first, then runs this)
set -euo pipefail

build=$(cd "$1" && pwd)
quick=${2:-}
out="$build/bench"
program="$build/Project1"
baseline="$out/present_only"
micro="$out/drawing_bench"
for file in "$program" "$baseline" "$micro"; do
  [ -x "$file" ] || { echo "bench: $file is missing; build first" >&2; exit 1; }
done

if [ "$quick" = --quick ]; then
  rounds=3 round_seconds=1.5 size_seconds=1.5 rss_seconds=10 micro_repetitions=3
  micro_min_time=0.05
else
  rounds=5 round_seconds=3 size_seconds=3 rss_seconds=60 micro_repetitions=5
  micro_min_time=0.2
fi
# Callgrind's counts do not vary from run to run, so a few frames are enough.
callgrind_frames=(10 60)
callgrind_stretched_frames=(1 4)
cases=(Frame Clear Triangle Present BaselineFillPresent PresentStretched600 PresentStretched1200)
warmup_seconds=0.5
sizes=(300 600 1200)

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
spy_pid=""
memory_pid=""

# Everything this script starts is ended by its own pid, whatever way the script leaves.
stop_process() {  # PID: SIGTERM, then SIGKILL after 5 s; the exit status is in $stopped_status
  local pid=$1 i
  stopped_status=0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench: pid $pid ignored SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || stopped_status=$?
}
cleanup() {
  if [ -n "$spy_pid" ]; then stop_process "$spy_pid"; fi
  if [ -n "$memory_pid" ]; then stop_process "$memory_pid"; fi
  if [ -n "$app_pid" ]; then stop_process "$app_pid"; fi
  if [ -n "$xvfb_pid" ]; then stop_process "$xvfb_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Time in whole microseconds, from bash itself: no process per reading.
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }

# median min max of the numbers on standard input, one a line; "- - -" when there are none.
stats() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "- - -"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f %.2f %.2f\n", m, v[1], v[NR]
    }'
}

# --- the drawing path, without X ------------------------------------------------------------
SECONDS=0
section() { echo "== $* (at ${SECONDS} s) =="; }
section "micro-benchmarks (SDL dummy video driver)"
"$micro" --benchmark_repetitions="$micro_repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_min_time="$micro_min_time" --benchmark_out="$out/micro.json" \
  --benchmark_out_format=json
# name ns: the median CPU time of each case. CPU time rather than wall time: on a shared
# machine the wall clock also counts the time spent waiting for a core.
awk -F'"' '/"name":/ { name = $4 }
  /"cpu_time":/ && name ~ /_median$/ {
    sub(/_median$/, "", name); split($0, f, ": "); sub(/,.*/, "", f[2]); print name, f[2] }' \
  "$out/micro.json" >"$work/ns"

# --- one display for every windowed run -----------------------------------------------------
# No window manager: nothing measured here needs one (no minimize, no focus changes), and a
# bare server leaves a resize to exactly the size asked for, even past the screen's edge.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
unset SDL_VIDEODRIVER
section "display $DISPLAY: Xvfb 1280x1024x24, no window manager"

window=""
# Starts PROGRAM and waits for its window to show its first frame rate; sets app_pid, window.
start_app() {
  "$1" 2>"$work/app.err" &
  app_pid=$!
  window=""
  local i
  for ((i = 0; i < 100; i++)); do
    window=$(xdotool search --all --pid "$app_pid" --name '^FPS = ' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "bench: $1 showed no frame rate in its title" >&2
    cat "$work/app.err" >&2
    exit 1
  fi
  # The same place for every run, so a large window stays on the screen as far as it can.
  xdotool windowmove "$window" 0 0
  wait_for_geometry 0,0 ""
}
# Waits up to 2 s for the window to reach POSITION (x,y) and SIZE (wxh); either may be empty.
wait_for_geometry() {
  local i position size
  for ((i = 0; i < 20; i++)); do
    read -r position size < <(xdotool getwindowgeometry "$window" |
      awk '/Position:/ { p = $2 } /Geometry:/ { g = $2 } END { print p, g }')
    [ -z "$1" ] || [ "$position" = "$1" ] || { sleep 0.1; continue; }
    [ -z "$2" ] || [ "$size" = "$2" ] || { sleep 0.1; continue; }
    return 0
  done
  echo "bench: the window is at $position, $size, not ${1:-anywhere}, ${2:-any size}" >&2
}
stop_app() {
  stop_process "$app_pid"
  app_pid=""
  if [ "$stopped_status" -ne 0 ] || [ -s "$work/app.err" ]; then
    echo "bench: the program ended with status $stopped_status" >&2
    cat "$work/app.err" >&2
  fi
}
# Prints one rate per title the window shows during SECONDS after a warm-up. The program writes
# its title every ~100 ms; xprop -spy reports each change as the X server sees it, so every
# period is read once and no reader process is started per sample.
sample_titles() {
  sleep "$warmup_seconds"
  stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/titles" 2>/dev/null &
  spy_pid=$!
  sleep "$1"
  stop_process "$spy_pid"
  spy_pid=""
  sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "FPS = *\([0-9.]*\)"$/\1/p' "$work/titles"
}

# --- A: the program, B: the present-only baseline, in alternating rounds --------------------
# Other work on the machine shifts both alike within a round; the load average tells how much
# there was.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
section "program (A) against present-only (B): $rounds rounds of ${round_seconds} s each"
: >"$out/samples-A.txt"
: >"$out/samples-B.txt"
: >"$work/rounds"
for ((round = 1; round <= rounds; round++)); do
  line="$round"
  for which in A B; do
    if [ "$which" = A ]; then start_app "$program"; else start_app "$baseline"; fi
    sample_titles "$round_seconds" >"$work/round"
    stop_app
    sed "s/^/$round /" "$work/round" >>"$out/samples-$which.txt"
    line+=" $(stats <"$work/round")"
  done
  echo "$line" | tee -a "$work/rounds" |
    awk '{ printf "round %d: A median %s, B median %s\n", $1, $2, $5 }'
done
cp "$work/rounds" "$out/rounds.dat"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
read -r a_median a_min a_max < <(cut -d' ' -f2 "$out/samples-A.txt" | stats)
read -r b_median b_min b_max < <(cut -d' ' -f2 "$out/samples-B.txt" | stats)
ratio=$(awk -v a="$a_median" -v b="$b_median" 'BEGIN { printf "%.3f", a / b }')

# --- frame rate as the window grows ---------------------------------------------------------
section "program at window sizes ${sizes[*]}"
: >"$out/sizes.dat"
start_app "$program"
for size in "${sizes[@]}"; do
  xdotool windowsize "$window" "$size" "$size"
  wait_for_geometry "" "${size}x$size"
  geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }')
  stats_line=$(sample_titles "$size_seconds" | stats)
  echo "$size $stats_line $geometry" | tee -a "$out/sizes.dat" |
    awk '{ printf "%4d x %-4d (window %s): median %s, min %s, max %s\n", $1, $1, $5, $2, $3, $4 }'
done
stop_app

: >"$work/instructions"
count_instructions() {
  if ! command -v valgrind >/dev/null; then
    echo "callgrind: valgrind is not installed; instructions per frame left out"
    return 0
  fi
  section "instructions per frame (callgrind)"
  for case_name in "${cases[@]}"; do
    if [[ $case_name == PresentStretched* ]]; then
      few=${callgrind_stretched_frames[0]} many=${callgrind_stretched_frames[1]}
    else
      few=${callgrind_frames[0]} many=${callgrind_frames[1]}
    fi
    counts=()
    for frames in "$few" "$many"; do
      log="$work/callgrind-$case_name-$frames.log"
      # Without DISPLAY, as in the timed runs: with one, SDL's D-Bus start-up forks a child,
      # which callgrind follows and reports as well.
      env -u DISPLAY valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$case_name.$frames" \
        "$micro" --frames="$frames" "$case_name" 2>"$log"
      # The count of the process started, which is the one named on the log's first line.
      counts+=("$(awk -F'==' 'NR == 1 { pid = $2 } $2 == pid && /Collected :/ { print $NF }' \
        "$log" | awk '{ print $NF }')")
    done
    # The difference leaves out start-up and set-up, which both runs share.
    awk -v c="$case_name" -v a="${counts[0]}" -v b="${counts[1]}" -v n=$((many - few)) \
      'BEGIN { printf "%s %.0f\n", c, (b - a) / n }' | tee -a "$work/instructions"
  done
  # Where a frame's instructions go, kept for looking into hot spots.
  cp "$work/callgrind.Frame.${callgrind_frames[1]}" "$out/callgrind.Frame.out"
  callgrind_annotate "$out/callgrind.Frame.out" 2>/dev/null |
    sed -n '/file:function/,$p' | head -20 >"$out/callgrind-frame-top.txt" || true
}

# --- memory over a long run, and instruction counts meanwhile ------------------------------
# Callgrind runs on the dummy video driver and only counts instructions, so it can share the
# machine with the long run, whose memory does not depend on how fast it goes.
section "memory over a ${rss_seconds} s run; instruction counts meanwhile"
start_app "$program"
sample_memory() {  # one "seconds VmRSS VmHWM" line a second, in KiB, for rss_seconds
  local start t
  start=$(now_us)
  while (($(now_us) - start < rss_seconds * 1000000)); do
    t=$((($(now_us) - start) / 1000))
    t=$((t / 1000)).$(printf %03d $((t % 1000)))
    awk -v t="$t" '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { print t, r, h }' \
      "/proc/$app_pid/status" 2>/dev/null || break
    sleep 1
  done
}
sample_memory >"$out/rss.dat" &
memory_pid=$!
count_instructions
wait "$memory_pid"
memory_pid=""
kill -0 "$app_pid" 2>/dev/null || { echo "bench: the program stopped during the long run" >&2; exit 1; }
read -r _ rss_end rss_peak < <(tail -n1 "$out/rss.dat")
# The first sample after two seconds, once the window, surface and caches are set up.
rss_settled=$(awk '$1 >= 2 { print $2; exit }' "$out/rss.dat")
stop_app

# --- the report -----------------------------------------------------------------------------
ns_of() { awk -v c="$1" '$1 == c { printf "%.0f", $2 }' "$work/ns"; }
instructions_of() {
  local n
  n=$(awk -v c="$1" '$1 == c { print $2 }' "$work/instructions")
  echo "${n:--}"
}
frame_ns=$(awk -v a="$a_median" 'BEGIN { printf "%.0f", 1e9 / a }')
drawing_ns=$(awk -v c="$(ns_of Clear)" -v t="$(ns_of Triangle)" 'BEGIN { print c + t }')
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $cpu, SDL $(sdl2-config --version 2>/dev/null || echo '?'), Xvfb 1280x1024x24 without a window manager${quick:+ (quick run)}."
  echo
  echo "Frame rate from the window title (every ~100 ms update, read with xprop -spy) after a ${warmup_seconds} s warm-up; $rounds alternating rounds of ${round_seconds} s each, 300 x 300; load average $load_before before, $load_after after:"
  echo
  echo "| run | median | min | max |"
  echo "|---|---:|---:|---:|"
  echo "| A: the program | $a_median | $a_min | $a_max |"
  echo "| B: present-only baseline | $b_median | $b_min | $b_max |"
  echo
  # The two windowed processes themselves keep about two runnable; more means other work.
  if awk -v a="${load_before%% *}" -v b="${load_after%% *}" -v n="$(nproc)" \
    'BEGIN { exit !(a > n + 1 || b > n + 1) }'; then
    echo "**Warning:** other work was running (load average above $(($(nproc) + 1)) on $(nproc) cores); the frame rates swing with it. Measure again on an idle machine."
    echo
  fi
  echo "A/B of medians: **$ratio** (target at least 0.90). Round by round, A/B of the round medians: $(awk '{ printf "%s%.3f", (NR > 1 ? ", " : ""), $2 / $5 }' "$out/rounds.dat")."
  echo
  echo "Per-frame cost on SDL's dummy video driver (CPU time, median of $micro_repetitions runs). The dummy driver's Present is only the copy into a surface in memory, with no X server round trip, so it is far cheaper than on a display:"
  echo
  echo "| case | ns per frame | instructions per frame |"
  echo "|---|---:|---:|"
  for case_name in "${cases[@]}"; do
    echo "| $case_name | $(ns_of "$case_name") | $(instructions_of "$case_name") |"
  done
  echo
  echo "Frame = Clear + Triangle (BeginScene, DrawPrimitive, EndScene) + Present. PresentStretchedN is Present into an N x N window (SDL_BlitScaled from the 300 x 300 back buffer). Callgrind counts each step of glibc's \`rep movsb\` copy as one instruction, so the unstretched Present shows about one instruction per byte copied."
  echo
  echo "Drawing path (Clear + Triangle): $drawing_ns ns = $(awk -v d="$drawing_ns" -v f="$frame_ns" 'BEGIN { printf "%.1f", 100 * d / f }') % of the program's median frame on the display ($frame_ns ns) (target below 15 %)."
  echo
  echo "The program as its window grows (Present stretches the 300 x 300 back buffer; the screen is 1024 high, so a 1200 x 1200 window is partly off it):"
  echo
  echo "| drawing area | median | min | max |"
  echo "|---|---:|---:|---:|"
  while read -r size median min max _; do
    echo "| $size x $size | $median | $min | $max |"
  done <"$out/sizes.dat"
  echo
  echo "Memory over a ${rss_seconds} s run, sampled every second: VmRSS $rss_settled KiB after 2 s, $rss_end KiB at the end ($((rss_end - rss_settled)) KiB change); peak VmHWM $rss_peak KiB."
} >"$out/results.txt"

# --- the chart ------------------------------------------------------------------------------
terminal=""
for candidate in pngcairo png; do
  if gnuplot -e "set terminal $candidate" >/dev/null 2>&1; then
    terminal=$candidate
    break
  fi
done
if [ -n "$terminal" ]; then
  gnuplot <<EOF
set terminal $terminal size 1200,400
set output "$out/results.png"
set multiplot layout 1,3
set key top center horizontal
set offsets 0, 0, graph 0.2, 0
set grid ytics
set title "frame rate per round, 300 x 300"
set xlabel "round"
set ylabel "frames/s (median, min-max)"
set xrange [0.5:$rounds + 0.5]
set yrange [0:*]
set xtics 1
plot "$out/rounds.dat" using (\$1 - 0.1):2:3:4 with yerrorbars pt 7 title "A program", \
     "" using (\$1 + 0.1):5:6:7 with yerrorbars pt 5 title "B present-only"
set title "program frame rate by drawing area"
set xlabel "side of the drawing area (px)"
set xrange [0:1300]
set xtics 300
plot "$out/sizes.dat" using 1:2:3:4 with yerrorlines pt 7 title "A program"
set title "program memory over time"
set xlabel "seconds"
set ylabel "MiB"
set xrange [0:*]
set xtics auto
plot "$out/rss.dat" using 1:(\$2 / 1024) with lines lw 2 title "VmRSS", \
     "" using 1:(\$3 / 1024) with lines dt 2 title "VmHWM"
unset multiplot
EOF
  chart="$out/results.png"
else
  chart="(no chart: gnuplot has neither the pngcairo nor the png terminal)"
fi

section "done"
echo
cat "$out/results.txt"
echo
echo "Written: $out/results.txt, $chart"
