#!/usr/bin/env bash
# Measures the program against present-only loops on one private Xvfb display, in interleaved
# rounds at 300 x 300 and 600 x 600, times the drawing path with micro-benchmarks, and follows
# frame rate and memory as the run goes on. Writes results.txt, results.png and the raw samples
# into BUILD/bench/.
#
# Usage: bench/measure.sh BUILD [--quick]    (./benchmark builds first, then runs this)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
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
round_sizes=(300 600)

work=$(mktemp -d)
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
  if [ -n "${xvfb_pid:-}" ]; then stop_process "$xvfb_pid"; fi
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
# Without DISPLAY: with one, SDL's D-Bus start-up forks a child for nothing.
env -u DISPLAY "$micro" --benchmark_repetitions="$micro_repetitions" --benchmark_report_aggregates_only=true \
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
. "$source_dir/scripts/virtual-display.sh"
start_virtual_display "$work" || exit 1
section "display $DISPLAY: Xvfb 1280x1024x24, no window manager"

window=""
# Starts COMMAND... and waits for its window to show its first frame rate; sets app_pid, window.
# The C locale, so that the rate in the title has a dot whatever the caller's locale.
start_app() {
  LC_ALL=C "$@" 2>"$work/app.err" &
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
    echo "bench: $* showed no frame rate in its title" >&2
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
# period is read once and no reader process is started per sample. Writes the CPU time the
# program and the X server used meanwhile, in clock ticks, to $work/cpu.
ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system time
sample_titles() {
  sleep "$warmup_seconds"
  stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/titles" 2>/dev/null &
  spy_pid=$!
  local client server start
  client=$(ticks_of "$app_pid") server=$(ticks_of "$xvfb_pid") start=$(now_us)
  sleep "$1"
  echo "$(($(ticks_of "$app_pid") - client)) $(($(ticks_of "$xvfb_pid") - server))" \
    "$(($(now_us) - start))" >"$work/cpu"
  stop_process "$spy_pid"
  spy_pid=""
  sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "FPS = *\([0-9.]*\)"$/\1/p' "$work/titles"
}
# Stops the run when a set of samples is empty: a median of nothing would be no figure at all.
require_samples() {  # FILE WHAT
  if [ ! -s "$1" ]; then
    echo "bench: no frame rate could be read from the title of $2; nothing to measure" >&2
    exit 1
  fi
}

# --- interleaved rounds -----------------------------------------------------------------------
# A: the program; B: SDL's present-only loop (the white fill copied into SDL's window framebuffer,
# put and waited for: every frame's path before the queued one); C: the runtime's device, Clear and
# Present only, on the queued path; D: the program with the queued path turned off
# (D3D8_PRESENT=sdl), at 600 x 600 today's stretched rate. Other work on the machine shifts all
# alike within a round; the load average tells how much there was.
kinds=(A B C D)
command_of() {
  case $1 in
    A) echo "$program" ;;
    B) echo "$baseline" ;;
    C) echo "$baseline --device" ;;
    D) echo "env D3D8_PRESENT=sdl $program" ;;
  esac
}
ticks_per_second=$(getconf CLK_TCK)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
section "A program, B SDL present-only, C queued present-only, D program on SDL's path: $rounds rounds of ${round_seconds} s at ${round_sizes[*]}"
# One line per round, kind and size: size kind round median min max mean client_us server_us,
# the last two the CPU time per frame of the program and of the X server.
: >"$out/rounds.txt"
: >"$out/samples.txt"
for ((round = 1; round <= rounds; round++)); do
  for size in "${round_sizes[@]}"; do
    for kind in "${kinds[@]}"; do
      # shellcheck disable=SC2046 # the command's words
      start_app $(command_of "$kind")
      if [ "$size" != 300 ]; then
        xdotool windowsize "$window" "$size" "$size"
        wait_for_geometry "" "${size}x$size"
      fi
      sample_titles "$round_seconds" >"$work/round"
      stop_app
      require_samples "$work/round" "$kind ($(command_of "$kind")) at $size x $size, round $round"
      sed "s/^/$size $kind $round /" "$work/round" >>"$out/samples.txt"
      read -r client server elapsed <"$work/cpu"
      awk -v size="$size" -v kind="$kind" -v round="$round" -v client="$client" \
        -v server="$server" -v us="$elapsed" -v hz="$ticks_per_second" \
        -v stats="$(stats <"$work/round")" '
        { sum += $1; n++ }
        END {
          frames = sum / n * us / 1e6   # the mean rate over the sampled time
          printf "%s %s %s %s %.2f %.1f %.1f\n", size, kind, round, stats, sum / n,
            client / hz * 1e6 / frames, server / hz * 1e6 / frames
        }' "$work/round" >>"$out/rounds.txt"
      tail -n 1 "$out/rounds.txt" | awk '{ printf "round %d, %d x %d, %s: median %s, CPU per frame %s us (program) + %s us (X server)\n", $3, $1, $1, $2, $4, $8, $9 }'
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
# median min max of every sample of KIND at SIZE, and the median CPU times per frame of its rounds.
summary_of() {
  local rates client server
  rates=$(awk -v s="$1" -v k="$2" '$1 == s && $2 == k { print $4 }' "$out/samples.txt" | stats)
  client=$(awk -v s="$1" -v k="$2" '$1 == s && $2 == k { print $8 }' "$out/rounds.txt" | stats)
  server=$(awk -v s="$1" -v k="$2" '$1 == s && $2 == k { print $9 }' "$out/rounds.txt" | stats)
  echo "$rates ${client%% *} ${server%% *}"
}
median_of() { summary_of "$1" "$2" | cut -d' ' -f1; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
a_median=$(median_of 300 A)
program_vs_sdl=$(ratio_of "$a_median" "$(median_of 300 B)")
program_vs_queued=$(ratio_of "$a_median" "$(median_of 300 C)")
stretched_vs_today=$(ratio_of "$(median_of 600 A)" "$(median_of 600 D)")
# For the chart: round, then median min max of A, B, C and D, at 300 x 300.
awk '$1 == 300 { v[$3, $2] = $4 " " $5 " " $6; if ($3 > n) n = $3 }
  END { for (r = 1; r <= n; r++) print r, v[r, "A"], v[r, "B"], v[r, "C"], v[r, "D"] }' \
  "$out/rounds.txt" >"$out/rounds.dat"

# --- frame rate as the window grows ---------------------------------------------------------
section "program at window sizes ${sizes[*]}"
: >"$out/sizes.dat"
start_app "$program"
for size in "${sizes[@]}"; do
  xdotool windowsize "$window" "$size" "$size"
  wait_for_geometry "" "${size}x$size"
  geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }')
  sample_titles "$size_seconds" >"$work/round"
  require_samples "$work/round" "the program at $size x $size"
  stats_line=$(stats <"$work/round")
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
      # Without DISPLAY, as in the timed micro-benchmarks: with one, SDL's D-Bus start-up forks
      # a child, which callgrind follows and reports as well.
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
cpu=$(uname -m)
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $cpu, SDL $(sdl2-config --version 2>/dev/null || echo '?'), Xvfb 1280x1024x24 without a window manager${quick:+ (quick run)}."
  echo
  echo "Frame rate from the window title (every ~100 ms update, read with xprop -spy) after a ${warmup_seconds} s warm-up; $rounds rounds of ${round_seconds} s per run, the runs of each round interleaved (A B C D at 300 x 300, then at 600 x 600); load average $load_before before, $load_after after. CPU time per frame from /proc/PID/stat (user + system) over each sampled period, median of the rounds:"
  echo
  echo "| run | drawing area | median fps | min | max | program CPU per frame (us) | X server CPU per frame (us) |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for size in "${round_sizes[@]}"; do
    for kind in "${kinds[@]}"; do
      case $kind in
        A) name="A: the program" ;;
        B) name="B: SDL present-only (fill, copy, put and wait)" ;;
        C) name="C: queued present-only (the device's Clear and Present)" ;;
        D) name="D: the program on SDL's path (D3D8_PRESENT=sdl)" ;;
      esac
      read -r median min max client server < <(summary_of "$size" "$kind")
      echo "| $name | $size x $size | $median | $min | $max | $client | $server |"
    done
  done
  echo
  # The two windowed processes themselves keep about two runnable; more means other work.
  if awk -v a="${load_before%% *}" -v b="${load_after%% *}" -v n="$(nproc)" \
    'BEGIN { exit !(a > n + 1 || b > n + 1) }'; then
    echo "**Warning:** other work was running (load average above $(($(nproc) + 1)) on $(nproc) cores); the frame rates swing with it, and the queued path, which needs a free core to overlap with the X server, loses most. Measure again on an idle machine."
    echo
  fi
  echo "Targets, from the medians: A/B at 300 x 300 **$program_vs_sdl** (at least 2); A/C at 300 x 300 **$program_vs_queued** (at least 0.85); A/D at 600 x 600 **$stretched_vs_today** (at least 1.5). Round by round at 300 x 300, A/B: $(awk '{ printf "%s%.2f", (NR > 1 ? ", " : ""), $2 / $5 }' "$out/rounds.dat"); A/C: $(awk '{ printf "%s%.2f", (NR > 1 ? ", " : ""), $2 / $8 }' "$out/rounds.dat")."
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
plot "$out/rounds.dat" using (\$1 - 0.15):2:3:4 with yerrorbars pt 7 title "A program", \
     "" using (\$1 - 0.05):5:6:7 with yerrorbars pt 5 title "B SDL present-only", \
     "" using (\$1 + 0.05):8:9:10 with yerrorbars pt 9 title "C queued present-only", \
     "" using (\$1 + 0.15):11:12:13 with yerrorbars pt 11 title "D program, SDL path"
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
