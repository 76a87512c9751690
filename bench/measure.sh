#!/usr/bin/env bash
# Measures the program on private Xvfb displays, in interleaved rounds, against the limit loop (a
# minimal xcb client doing each frame's work: the triangle's spans walked, written and the changed
# box put; bench/LimitLoop.cpp), its whole-frame variant and SDL's put-and-wait: at 24 bits at
# 300 x 300 and 600 x 600, at 16, 15 and 30 bits, and on a server that cannot attach this
# machine's shared memory (another IPC namespace, over TCP) with core puts. Counts, with
# callgrind over a short run of each on every path, the frames, the triangles drawn and the puts,
# and so the puts and triangles a second; counts the system calls per frame (strace), times the
# drawing path with micro-benchmarks, follows the frame rate as the window grows, and memory over
# a long run on every path. Writes results.txt, results.png and the raw samples into
# BUILD/bench/.
#
# Usage: bench/measure.sh BUILD [--quick]    (./benchmark builds first, then runs this)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$source_dir/bench/common.sh" "$@"
limit="$out/limit_loop"
put_and_wait="$out/put_and_wait"
micro="$out/drawing_bench"
for file in "$program" "$limit" "$put_and_wait" "$micro"; do
  [ -x "$file" ] || { echo "bench: $file is missing; build first" >&2; exit 1; }
done

if [ "$quick" = --quick ]; then
  rounds=3 round_seconds=1.5 size_seconds=1.5 rss_seconds=10 micro_repetitions=3
  micro_min_time=0.05 strace_seconds=1 count_seconds=1.5
else
  rounds=5 round_seconds=2 size_seconds=2 rss_seconds=60 micro_repetitions=5
  micro_min_time=0.2 strace_seconds=2 count_seconds=3
fi
# Callgrind's counts do not vary from run to run, so a few frames are enough.
callgrind_frames=(10 60)
callgrind_stretched_frames=(1 4)
cases=(Frame Clear Triangle Present PutAndWait PresentStretched600 PresentStretched1200)
warmup_seconds=0.5
sizes=(300 600 1200)

work=$(mktemp -d)
app_pid=""
spy_pid=""
memory_pid=""
long_pids=()
declare -A display_of xvfb_of
# shellcheck source=scripts/virtual-display.sh
. "$source_dir/scripts/virtual-display.sh"

# Everything this script starts is ended by its own pid, whatever way the script leaves.
cleanup() {
  local pid
  if [ -n "$tracer_pid" ]; then stop_process "$tracer_pid"; fi
  if [ -n "$spy_pid" ]; then stop_process "$spy_pid"; fi
  if [ -n "$memory_pid" ]; then stop_process "$memory_pid"; fi
  if [ -n "$app_pid" ]; then stop_process "$app_pid"; fi
  for pid in "${long_pids[@]}"; do stop_process "$pid"; done
  for pid in "${xvfb_of[@]}"; do stop_process "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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

# --- the displays ---------------------------------------------------------------------------
# No window manager: nothing measured here needs one (no minimize, no focus changes), and a
# bare server leaves a resize to exactly the size asked for, even past the screen's edge.
#   d24, d16, d15, d30   Xvfb 1280x1024 at that depth
#   tcp                  Xvfb at 24 bits in an IPC namespace of its own, reached over TCP on the
#                        loopback: the extension is listed, but no segment can be attached. It
#                        lets in only holders of a cookie of its own.
# Every X server on one core and every client on another: left to the scheduler, a client and
# its server sometimes share a core, and a round then runs at about half the rate, by chance, the
# program's rounds and the limit loop's alike. One client runs at a time.
server_core="" client_core=""
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  server_core=$(($(nproc) - 2)) client_core=$(($(nproc) - 1))
fi
on_core() {  # CORE COMMAND...: COMMAND on that core, where one is given
  local core=$1
  shift
  if [ -n "$core" ]; then exec taskset -c "$core" "$@"; else exec "$@"; fi
}
start_display() {  # KEY DEPTH [tcp | noshm]; false, having said why, when it cannot
  local key=$1 depth=$2 how=${3:-}
  local -a command=(Xvfb -screen 0 "1280x1024x$depth")
  if [ "$how" = noshm ]; then
    command+=(-nolisten tcp -extension MIT-SHM)
  elif [ "$how" = tcp ]; then
    # FamilyWild, no address, no display number, MIT-MAGIC-COOKIE-1, 16 random bytes.
    { printf '\xff\xff\x00\x00\x00\x00\x00\x12MIT-MAGIC-COOKIE-1\x00\x10'; head -c 16 /dev/urandom; } \
      >"$work/cookie"
    command=(unshare --ipc "${command[@]}" -listen tcp -auth "$work/cookie")
  else
    command+=(-nolisten tcp)
  fi
  [ -z "$server_core" ] || command=(taskset -c "$server_core" "${command[@]}")
  start_xvfb "$work" "$key" "${command[@]}" || { xvfb_of[$key]=$xvfb_pid; return 1; }
  xvfb_of[$key]=$xvfb_pid
  if [ "$how" = tcp ]; then
    display_of[$key]="127.0.0.1$xvfb_display"
  else
    display_of[$key]=$xvfb_display
  fi
}
export XAUTHORITY="$work/cookie"  # for every client; local servers ask for no cookie
unset SDL_VIDEODRIVER WAYLAND_DISPLAY D3D8_PRESENT
for depth in 24 16 15 30; do start_display "d$depth" "$depth" || exit 1; done
# unshare --ipc needs root; without it, a local server without the extension stands in.
unshared="in another IPC namespace, over TCP"
if ! start_display tcp 24 tcp; then
  unshared="without the MIT-SHM extension (unshare --ipc was refused)"
  start_display tcp 24 noshm || exit 1
fi
section "displays: ${display_of[d24]} (24 bits), ${display_of[d16]} (16), ${display_of[d15]} (15), ${display_of[d30]} (30), ${display_of[tcp]} (24, $unshared); Xvfb 1280x1024, no window manager"

window=""
# Starts COMMAND... on display KEY and waits for its window to show its first frame rate; sets
# app_pid, window and DISPLAY. The C locale, so that the rate in the title has a dot whatever
# the caller's locale.
start_app() {
  local key=$1
  shift
  export DISPLAY=${display_of[$key]}
  current_xvfb=${xvfb_of[$key]}
  LC_ALL=C on_core "$client_core" "$@" 2>"$work/app.err" &
  app_pid=$!
  window=$(window_of "$app_pid") || {
    echo "bench: $* showed no frame rate in its title on $DISPLAY" >&2
    cat "$work/app.err" >&2
    exit 1
  }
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
sample_titles() {
  sleep "$warmup_seconds"
  stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/titles" 2>/dev/null &
  spy_pid=$!
  local client server start
  client=$(ticks_of "$app_pid") server=$(ticks_of "$current_xvfb") start=$(now_us)
  sleep "$1"
  echo "$(($(ticks_of "$app_pid") - client)) $(($(ticks_of "$current_xvfb") - server))" \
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
# A: the program; L: the limit loop on that screen (MIT-SHM, or core puts on the server that
# cannot attach this process's memory); W: the limit loop's whole-frame variant (every pixel
# written and put every frame), for scale; B: SDL's put-and-wait (the window surface filled white
# in place, put and waited for). A run is a screen, a kind and a side of the drawing area. Other
# work on the machine shifts all alike within a round; the load average tells how much there was.
runs=("d24 A 300" "d24 L 300" "d24 W 300" "d24 B 300" "d24 A 600" "d24 L 600" "d24 W 600"
  "d16 A 300" "d16 L 300" "d15 A 300" "d15 L 300" "d30 A 300" "d30 L 300"
  "tcp A 300" "tcp L 300" "tcp W 300" "tcp B 300")
command_of() {  # KIND SCREEN
  local core=""
  [ "$2" != tcp ] || core=" --core"
  case $1 in
    A) echo "$program" ;;
    L) echo "$limit$core" ;;
    W) echo "$limit$core --whole" ;;
    B) echo "$put_and_wait" ;;
  esac
}
# Starts KIND on SCREEN, behind the words of WRAPPER if any, and gives its window a drawing area
# of SIZE x SIZE.
start_run() {  # SCREEN KIND SIZE [WRAPPER...]
  # shellcheck disable=SC2046 # the command's words
  start_app "$1" "${@:4}" $(command_of "$2" "$1")
  if [ "$3" != 300 ]; then
    xdotool windowsize "$window" "$3" "$3"
    wait_for_geometry "" "${3}x$3"
  fi
}
ticks_per_second=$(getconf CLK_TCK)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
section "A program, L limit loop, W its whole-frame variant, B SDL put-and-wait: $rounds rounds of ${round_seconds} s, each of ${#runs[@]} runs"
# One line per round and run: screen size kind round median min max mean client_us server_us,
# the last two the CPU time per frame of the program and of the X server.
: >"$out/rounds.txt"
: >"$out/samples.txt"
for ((round = 1; round <= rounds; round++)); do
  for run in "${runs[@]}"; do
    read -r screen kind size <<<"$run"
    start_run "$screen" "$kind" "$size"
    sample_titles "$round_seconds" >"$work/round"
    stop_app
    require_samples "$work/round" "$kind ($(command_of "$kind" "$screen")) on $screen at $size x $size, round $round"
    sed "s/^/$screen $size $kind $round /" "$work/round" >>"$out/samples.txt"
    read -r client server elapsed <"$work/cpu"
    awk -v screen="$screen" -v size="$size" -v kind="$kind" -v round="$round" -v client="$client" \
      -v server="$server" -v us="$elapsed" -v hz="$ticks_per_second" \
      -v stats="$(stats <"$work/round")" '
      { sum += $1; n++ }
      END {
        frames = sum / n * us / 1e6   # the mean rate over the sampled time
        printf "%s %s %s %s %s %.2f %.1f %.1f\n", screen, size, kind, round, stats, sum / n,
          client / hz * 1e6 / frames, server / hz * 1e6 / frames
      }' "$work/round" >>"$out/rounds.txt"
    tail -n 1 "$out/rounds.txt" | awk '{ printf "round %d, %s, %d x %d, %s: median %s, CPU per frame %s us (program) + %s us (X server)\n", $4, $1, $2, $2, $3, $5, $9, $10 }'
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
# Of SCREEN SIZE KIND: the median, min and max of its rounds' medians, then the median, min and
# max of the program's CPU per frame over its rounds, then the X server's median.
summary_of() {
  local rates client server
  rates=$(awk -v d="$1" -v s="$2" -v k="$3" '$1 == d && $2 == s && $3 == k { print $5 }' "$out/rounds.txt" | stats)
  client=$(awk -v d="$1" -v s="$2" -v k="$3" '$1 == d && $2 == s && $3 == k { print $9 }' "$out/rounds.txt" | stats)
  server=$(awk -v d="$1" -v s="$2" -v k="$3" '$1 == d && $2 == s && $3 == k { print $10 }' "$out/rounds.txt" | stats)
  echo "$rates $client ${server%% *}"
}
median_of() { summary_of "$@" | cut -d' ' -f1; }
# A over KIND on SCREEN at SIZE, round by round, one a line: of the rates (the rounds' medians)
# or of COLUMN of rounds.txt (9, the CPU per frame). Both runs of a round share whatever else the
# machine did meanwhile, so every ratio is taken within a round, and the figure is the median of
# the rounds' own ratios.
ratios_of() {  # SCREEN SIZE KIND [COLUMN]
  awk -v d="$1" -v s="$2" -v k="$3" -v c="${4:-5}" '$1 == d && $2 == s && $3 == "A" { a[$4] = $c }
    $1 == d && $2 == s && $3 == k { b[$4] = $c }
    END { for (r = 1; r in a; r++) if (r in b && b[r] > 0) printf "%.2f\n", a[r] / b[r] }' \
    "$out/rounds.txt"
}
median_ratio() { ratios_of "$@" | stats | cut -d' ' -f1; }
# "r1, r2, ...": the rounds' own ratios.
round_ratios() { ratios_of "$@" | paste -sd, | sed 's/,/, /g'; }
a_median=$(median_of d24 300 A)
# For the chart: round, then median min max of A, L, W and B on the 24-bit screen at 300 x 300.
awk '$1 == "d24" && $2 == 300 { v[$4, $3] = $5 " " $6 " " $7; if ($4 > n) n = $4 }
  END { for (r = 1; r <= n; r++) print r, v[r, "A"], v[r, "L"], v[r, "W"], v[r, "B"] }' \
  "$out/rounds.txt" >"$out/rounds.dat"

# --- system calls per frame -----------------------------------------------------------------
# Apart from the timed rounds, since strace stops the process at every call: the program and the
# limit loop on every path, strace attached for strace_seconds after the warm-up.
section "system calls per frame (strace -f, ${strace_seconds} s per run)"
# One line per path and kind: screen size kind calls_per_frame the calls...
: >"$out/syscalls.txt"
paths=("d24 300" "d24 600" "d16 300" "d15 300" "d30 300" "tcp 300")
for path in "${paths[@]}"; do
  read -r screen size <<<"$path"
  for kind in A L; do
    start_run "$screen" "$kind" "$size"
    sleep "$warmup_seconds"
    # The titles, traced alongside: each line xprop writes marks the end of a period.
    stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >/dev/null 2>&1 &
    spy_pid=$!
    echo "$screen $size $kind $(syscalls_per_frame "$strace_seconds" "$app_pid" "$spy_pid")" |
      tee -a "$out/syscalls.txt"
    stop_process "$spy_pid"
    spy_pid=""
    stop_app
  done
done

# --- frame rate as the window grows ---------------------------------------------------------
section "program at window sizes ${sizes[*]}"
: >"$out/sizes.dat"
start_app d24 "$program"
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

# --- frames, triangles drawn and puts, counted from outside -----------------------------------
# Each run of the rounds (a screen, a kind, a side) once more under callgrind, for
# count_seconds after its window shows a rate, which counts every call of every function by name
# in the binaries as they are built (RelWithDebInfo keeps the names; nothing is built or switched
# on for this): of the program, its Render (TfrmD3D::Render), the runtime's Present
# (d3d8::Device::Present) and triangle rasterization (d3d8::DrawTriangle), and the puts
# (xcb_shm_put_image, xcb_put_image); of the limit loops, their frames (Loop::Frame), the frames
# they write (DrawFrame) and the same puts; of SDL's put-and-wait, its frames
# (SDL_UpdateWindowSurface) and Xlib's puts (XShmPutImage, XPutImage). Under callgrind a client
# runs many times slower, so only the ratios are taken from it; the rounds' rates turn them into
# figures a second.
# One line per run: screen size kind frames triangles puts presents.
: >"$out/counts.txt"
count_calls() {
  if ! command -v valgrind >/dev/null; then
    echo "callgrind: valgrind is not installed; frames, triangles and puts left uncounted"
    return 0
  fi
  section "frames, triangles drawn and puts (callgrind, ${count_seconds} s a run)"
  local run screen kind size file frames triangles puts presents
  for run in "${runs[@]}"; do
    read -r screen kind size <<<"$run"
    file="$work/calls.$screen.$kind.$size"
    start_run "$screen" "$kind" "$size" valgrind --tool=callgrind --compress-strings=no \
      --compress-pos=no --log-file="$file.log" --callgrind-out-file="$file"
    sleep "$count_seconds"
    # Callgrind writes its counts as the process ends, which takes it a while.
    stop_process "$app_pid" 60
    app_pid=""
    calls_in "$file" >"$file.calls"
    presents=0
    case $kind in
      A)
        frames=$(calls_named "TfrmD3D::Render()" <"$file.calls")
        triangles=$(calls_named "d3d8::DrawTriangle(" <"$file.calls")
        puts=$(calls_named xcb_shm_put_image xcb_put_image <"$file.calls")
        presents=$(calls_named "d3d8::Device::Present(" <"$file.calls")
        ;;
      L | W)
        frames=$(calls_named "(anonymous namespace)::Loop::Frame(" <"$file.calls")
        triangles=$(calls_named "(anonymous namespace)::DrawFrame(" <"$file.calls")
        puts=$(calls_named xcb_shm_put_image xcb_put_image <"$file.calls")
        ;;
      B)
        frames=$(calls_named SDL_UpdateWindowSurface <"$file.calls")
        triangles=0
        puts=$(calls_named XShmPutImage XPutImage <"$file.calls")
        ;;
    esac
    echo "$screen $size $kind $frames $triangles $puts $presents" | tee -a "$out/counts.txt"
  done
}

# --- memory over a long run on every path, and counts meanwhile -----------------------------
# Every path at once, each on its screen: shared memory at 24, 16, 15 and 30 bits, core puts on
# the server in another IPC namespace, and SDL's framebuffer (D3D8_PRESENT=sdl). They share the
# cores, so each draws fewer frames than alone; memory that grew with the frames would still
# show. Callgrind only counts, instructions on the dummy video driver and calls on the displays,
# so it can share the machine with them; the windows it counts lie over theirs.
section "memory over ${rss_seconds} s on every path; instruction and call counts meanwhile"
long_paths=("d24 shared" "d16 shared" "d15 shared" "d30 shared" "tcp core" "d24 sdl")
long_pids=()
for path in "${long_paths[@]}"; do
  read -r screen how <<<"$path"
  if [ "$how" = sdl ]; then
    start_app "$screen" env D3D8_PRESENT=sdl "$program"
  else
    start_app "$screen" "$program"
  fi
  long_pids+=("$app_pid")
  app_pid=""
done
sample_memory() {  # one "seconds VmRSS VmHWM" line a second per path, in KiB, for rss_seconds
  local start t i
  start=$(now_us)
  while (($(now_us) - start < rss_seconds * 1000000)); do
    t=$((($(now_us) - start) / 1000))
    t=$((t / 1000)).$(printf %03d $((t % 1000)))
    for i in "${!long_pids[@]}"; do
      awk -v t="$t" '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { print t, r, h }' \
        "/proc/${long_pids[$i]}/status" >>"$out/rss-$i.dat" 2>/dev/null || true
    done
    sleep 1
  done
}
rm -f "$out"/rss-*.dat
sample_memory &
memory_pid=$!
count_instructions
count_calls
wait "$memory_pid"
memory_pid=""
: >"$work/memory"
for i in "${!long_pids[@]}"; do
  pid=${long_pids[$i]}
  kill -0 "$pid" 2>/dev/null || { echo "bench: the program (${long_paths[$i]}) stopped during the long run" >&2; exit 1; }
  read -r _ rss_end rss_peak < <(tail -n1 "$out/rss-$i.dat")
  # The first sample after two seconds, once the window, images and caches are set up.
  rss_settled=$(awk '$1 >= 2 { print $2; exit }' "$out/rss-$i.dat")
  echo "${long_paths[$i]} $rss_settled $rss_end $rss_peak" >>"$work/memory"
  stop_process "$pid"
done
long_pids=()
cp "$out/rss-0.dat" "$out/rss.dat"

# --- the report -----------------------------------------------------------------------------
screen_name() {
  case $1 in
    d24) echo "24-bit" ;;
    d16) echo "16-bit" ;;
    d15) echo "15-bit" ;;
    d30) echo "30-bit" ;;
    tcp) echo "24-bit, no usable MIT-SHM" ;;
  esac
}
path_name() {  # SCREEN SIZE
  case $1 in
    d24) if [ "$2" = 300 ]; then echo "24-bit, 300 x 300"; else echo "24-bit, $2 x $2 (stretched)"; fi ;;
    tcp) echo "24-bit, core puts ($unshared)" ;;
    *) echo "$(screen_name "$1"), $2 x $2" ;;
  esac
}
# SCREEN SIZE KIND [each]: the calls per frame strace counted, or with "each" the calls one by one.
calls_of() {
  awk -v d="$1" -v s="$2" -v k="$3" -v each="${4:-}" '$1 == d && $2 == s && $3 == k {
      if (each == "") { print $4; exit }
      $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print; exit
    }' "$out/syscalls.txt"
}
ns_of() { awk -v c="$1" '$1 == c { printf "%.0f", $2 }' "$work/ns"; }
instructions_of() {
  local n
  n=$(awk -v c="$1" '$1 == c { print $2 }' "$work/instructions")
  echo "${n:--}"
}
# SCREEN SIZE KIND: frames triangles puts presents, as callgrind counted them; "-" each when not.
counts_of() {
  local line
  line=$(awk -v d="$1" -v s="$2" -v k="$3" '$1 == d && $2 == s && $3 == k { print $4, $5, $6, $7; exit }' \
    "$out/counts.txt")
  echo "${line:-- - - -}"
}
# N over FRAMES, to two places; "-" without a count.
per_frame() { awk -v n="$1" -v f="$2" 'BEGIN { if (f == "-" || f == 0 || n == "-") print "-"; else printf "%.2f", n / f }'; }
# N over FRAMES times RATE, to whole numbers; "-" without a count.
per_second() {
  awk -v n="$1" -v f="$2" -v r="$3" 'BEGIN { if (f == "-" || f == 0 || n == "-" || r == "-") print "-"; else printf "%.0f", n / f * r }'
}
name_of() {  # KIND SCREEN
  local how="MIT-SHM"
  [ "$2" != tcp ] || how="core puts"
  case $1 in
    A) echo "A: the program" ;;
    L) echo "L: limit loop ($how)" ;;
    W) echo "W: whole-frame limit ($how)" ;;
    B) echo "B: SDL's put-and-wait" ;;
  esac
}
# The median of the rounds' own A/L of SCREEN SIZE, with " (above 1.05: L is not a limit)" after
# it where it is.
limit_ratio() {
  local m
  m=$(median_ratio "$1" "$2" L)
  echo -n "$m"
  awk -v m="$m" 'BEGIN { exit !(m != "-" && m > 1.05) }' && echo -n " (above 1.05: L is not a limit)"
  echo
}
frame_ns=$(awk -v a="$a_median" 'BEGIN { printf "%.0f", 1e9 / a }')
drawing_ns=$(awk -v c="$(ns_of Clear)" -v t="$(ns_of Triangle)" 'BEGIN { print c + t }')
cpu=$(uname -m)
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $cpu, SDL $(sdl2-config --version 2>/dev/null || echo '?'), one Xvfb 1280x1024 per screen (24, 16, 15 and 30 bits, and 24 bits $unshared), without a window manager${quick:+ (quick run)}${server_core:+; every X server on core $server_core, every client on core $client_core}."
  echo
  echo "Frame rate from the window title (every ~100 ms update, read with xprop -spy) after a ${warmup_seconds} s warm-up; $rounds rounds of ${round_seconds} s per run, the ${#runs[@]} runs of each round interleaved; load average $load_before before, $load_after after. Median, min and max of the rounds' medians; CPU time per frame from /proc/PID/stat (user + system) over each sampled period, the median of the rounds and their range:"
  echo
  echo "| screen | run | drawing area | median fps | min | max | program CPU per frame (us) | range | X server CPU per frame (us) |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|"
  for run in "${runs[@]}"; do
    read -r screen kind size <<<"$run"
    read -r median min max client cmin cmax server < <(summary_of "$screen" "$size" "$kind")
    echo "| $(screen_name "$screen") | $(name_of "$kind" "$screen") | $size x $size | $median | $min | $max | $client | $cmin–$cmax | $server |"
  done
  echo
  echo "Frames, puts and triangles a second: the frames a second are the title's (the median above); the puts and the triangles drawn per frame are counted by callgrind over a run of ${count_seconds} s of each on its own display, apart from the rounds (calls of the program's Render, the runtime's d3d8::DrawTriangle and d3d8::Device::Present, xcb_shm_put_image and xcb_put_image; of the limit loops' frames, of the frames they write and of the same puts; of SDL_UpdateWindowSurface and Xlib's XShmPutImage and XPutImage for B, which draws no triangle); a second is per frame times the title's rate:"
  echo
  echo "| screen | run | drawing area | frames a second | puts per frame | triangles drawn per frame | puts a second | triangles drawn a second |"
  echo "|---|---|---|---:|---:|---:|---:|---:|"
  for run in "${runs[@]}"; do
    read -r screen kind size <<<"$run"
    median=$(median_of "$screen" "$size" "$kind")
    read -r frames triangles puts _ < <(counts_of "$screen" "$size" "$kind")
    echo "| $(screen_name "$screen") | $(name_of "$kind" "$screen") | $size x $size | $median | $(per_frame "$puts" "$frames") | $(per_frame "$triangles" "$frames") | $(per_second "$puts" "$frames" "$median") | $(per_second "$triangles" "$frames" "$median") |"
  done
  echo
  echo "The program against the limit loop, path by path: A/L and the CPU ratio are the medians of the rounds' own ratios; the system calls per frame are from strace -f attached for ${strace_seconds} s to each on its own (the calls between the first and the last title seen meanwhile, over the frames those titles count; under strace both run several times slower, so reads that find nothing waiting may be rarer than in a free run):"
  echo
  echo "| path | A/L frame rate | program CPU per frame (us) | limit loop's (us) | program / limit loop | program's system calls per frame | limit loop's |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for path in "${paths[@]}"; do
    read -r screen size <<<"$path"
    read -r _ _ _ a_cpu _ _ _ < <(summary_of "$screen" "$size" A)
    read -r _ _ _ l_cpu _ _ _ < <(summary_of "$screen" "$size" L)
    echo "| $(path_name "$screen" "$size") | $(median_ratio "$screen" "$size" L) | $a_cpu | $l_cpu | $(median_ratio "$screen" "$size" L 9) | $(calls_of "$screen" "$size" A) | $(calls_of "$screen" "$size" L) |"
  done
  echo
  echo "The system calls per frame, call by call (those made at least once every 20 frames; \"failed\" counts the calls that returned an error, such as a read that found nothing):"
  echo
  for path in "${paths[@]}"; do
    read -r screen size <<<"$path"
    echo "- $(path_name "$screen" "$size"): the program: $(calls_of "$screen" "$size" A each); the limit loop: $(calls_of "$screen" "$size" L each)."
  done
  echo
  # The two windowed processes themselves keep about two runnable; more means other work.
  if awk -v a="${load_before%% *}" -v b="${load_after%% *}" -v n="$(nproc)" \
    'BEGIN { exit !(a > n + 1 || b > n + 1) }'; then
    echo "**Warning:** other work was running (load average above $(($(nproc) + 1)) on $(nproc) cores); the frame rates swing with it, and the queued path, which needs a free core to overlap with the X server, loses most. Measure again on an idle machine."
    echo
  fi
  echo "Targets. Every ratio is the median of the rounds' own ratios, those in brackets round by round. A median A/L above 1.05 means L is not a limit: the program does less than a frame's work somewhere, or L more than it must."
  echo
  echo "- 24-bit, 300 x 300: A/L **$(limit_ratio d24 300)** ($(round_ratios d24 300 L)), at least 0.9; program CPU per frame over the limit loop's **$(median_ratio d24 300 L 9)** ($(round_ratios d24 300 L 9)), at most 1.3."
  for depth in 16 15 30; do
    echo "- $depth-bit, 300 x 300: A/L **$(limit_ratio "d$depth" 300)** ($(round_ratios "d$depth" 300 L)), at least 0.9; program CPU per frame over the limit loop's $(median_ratio "d$depth" 300 L 9) ($(round_ratios "d$depth" 300 L 9))."
  done
  echo "- Core puts ($unshared): A/L **$(limit_ratio tcp 300)** ($(round_ratios tcp 300 L)), at least 0.9."
  echo "- 600 x 600 at 24 bits: A/L **$(limit_ratio d24 600)** ($(round_ratios d24 600 L)), at least 0.8."
  echo -n "- Triangles drawn per Render and puts per Render, 1.00 each on every path:"
  sep=" "
  for path in "${paths[@]}"; do
    read -r screen size <<<"$path"
    read -r frames triangles puts presents < <(counts_of "$screen" "$size" A)
    echo -n "$sep$(path_name "$screen" "$size") **$(per_frame "$triangles" "$frames")** and **$(per_frame "$puts" "$frames")** ($(per_frame "$presents" "$frames") Present per Render)"
    sep="; "
  done
  echo "."
  echo "- No usable MIT-SHM: A/B **$(median_ratio tcp 300 B)** ($(round_ratios tcp 300 B)), at least 1.5."
  echo "- For scale, the program against the whole-frame limit: A/W $(median_ratio d24 300 W) at 24 bits, 300 x 300 ($(round_ratios d24 300 W)); $(median_ratio d24 600 W) at 600 x 600 ($(round_ratios d24 600 W)); $(median_ratio tcp 300 W) with core puts ($(round_ratios tcp 300 W)). Against SDL's put-and-wait at 24 bits, 300 x 300: A/B $(median_ratio d24 300 B) ($(round_ratios d24 300 B))."
  echo
  echo "Per-frame cost on SDL's dummy video driver (CPU time, median of $micro_repetitions runs). The dummy driver's Present is only the copy into a surface in memory, with no X server round trip, so it is far cheaper than on a display:"
  echo
  echo "| case | ns per frame | instructions per frame |"
  echo "|---|---:|---:|"
  for case_name in "${cases[@]}"; do
    echo "| $case_name | $(ns_of "$case_name") | $(instructions_of "$case_name") |"
  done
  echo
  echo "Frame = Clear + Triangle (BeginScene, DrawPrimitive, EndScene) + Present. PresentStretchedN is Present into an N x N window (the 300 x 300 back buffer stretched into the window surface). Callgrind counts each step of glibc's \`rep movsb\` copy as one instruction, so the unstretched Present shows about one instruction per byte copied."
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
  echo "Memory over ${rss_seconds} s on every path at once, sampled every second (VmRSS in KiB):"
  echo
  echo "| path | after 2 s | at the end | change | peak VmHWM |"
  echo "|---|---:|---:|---:|---:|"
  while read -r screen how settled end peak; do
    case $how in
      shared) name="${screen#d}-bit, MIT-SHM ring" ;;
      core) name="24-bit, core puts (no usable MIT-SHM)" ;;
      sdl) name="24-bit, SDL's framebuffer (D3D8_PRESENT=sdl)" ;;
    esac
    echo "| $name | $settled | $end | $((end - settled)) | $peak |"
  done <"$work/memory"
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
set title "frame rate per round, 24 bits, 300 x 300"
set xlabel "round"
set ylabel "frames/s (median, min-max)"
set xrange [0.5:$rounds + 0.5]
set yrange [0:*]
set xtics 1
plot "$out/rounds.dat" using (\$1 - 0.15):2:3:4 with yerrorbars pt 7 title "A program", \
     "" using (\$1 - 0.05):5:6:7 with yerrorbars pt 5 title "L limit loop", \
     "" using (\$1 + 0.05):8:9:10 with yerrorbars pt 11 title "W whole-frame limit", \
     "" using (\$1 + 0.15):11:12:13 with yerrorbars pt 9 title "B SDL put-and-wait"
set title "program frame rate by drawing area"
set xlabel "side of the drawing area (px)"
set xrange [0:1300]
set xtics 300
plot "$out/sizes.dat" using 1:2:3:4 with yerrorlines pt 7 title "A program"
set title "program memory over time, 24-bit MIT-SHM ring"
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
