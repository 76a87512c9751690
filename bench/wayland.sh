#!/usr/bin/env bash
# Measures the program under weston (pixman renderer, x11 backend inside a private Xvfb, as the
# end-to-end tests run it) on the runtime's own Wayland path and on SDL's (D3D8_PRESENT=sdl), in
# interleaved rounds: the frame rates, the CPU time per frame of the program and of weston, and
# the share of a core weston takes while the program draws flat out. Apart from the rounds, on
# each path: the triangles drawn per Render, counted by callgrind over a short run; the commits
# and weston's frame callbacks a second, counted in libwayland's own log of a short run
# (WAYLAND_DEBUG=client); the program's system calls per frame (strace). Writes
# BUILD/bench/wayland.txt.
#
# No other client can read a Wayland window's title, and WAYLAND_DEBUG, which shows each
# set_title request, slows every request many times over. So the program gets BUILD/title_log.so
# preloaded, which appends each title it sets to a file: one write about every 100 ms.
#
# Usage: bench/wayland.sh BUILD [--quick]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$source_dir/bench/common.sh" "$@"
title_log="$build/title_log.so"
for file in "$program" "$title_log"; do
  [ -e "$file" ] || { echo "bench: $file is missing; build first" >&2; exit 1; }
done
command -v weston >/dev/null || { echo "bench: weston is not installed" >&2; exit 1; }
mkdir -p "$out"

if [ "$quick" = --quick ]; then
  rounds=3 round_seconds=1.5 strace_seconds=1 count_seconds=1.5
else
  rounds=5 round_seconds=3 strace_seconds=2 count_seconds=3
fi
warmup_seconds=0.5
kinds=(native sdl)

work=$(mktemp -d)
app_pid="" weston_pid=""
# weston runs in a session of its own; its shell and helpers are ended by the session's id.
stop_weston() {
  stop_process "$weston_pid"
  local pid
  for pid in $(ps -o pid= -s "$weston_pid" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}
cleanup() {
  if [ -n "$tracer_pid" ]; then stop_process "$tracer_pid"; fi
  if [ -n "$app_pid" ]; then stop_process "$app_pid"; fi
  if [ -n "$weston_pid" ]; then stop_weston; fi
  if [ -n "${xvfb_pid:-}" ]; then stop_process "$xvfb_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=scripts/virtual-display.sh
. "$source_dir/scripts/virtual-display.sh"
start_virtual_display "$work" || exit 1
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
# No idle time-out: weston's shell would lock the screen in the middle of a long run.
XDG_RUNTIME_DIR="$runtime" setsid weston --backend=x11-backend.so --use-pixman --no-config \
  --idle-time=0 --socket=wayland-bench --width=800 --height=600 >"$work/weston.log" 2>&1 &
weston_pid=$!
if ! wait_for_start "$weston_pid" test -S "$runtime/wayland-bench"; then
  echo "bench: weston did not start:" >&2
  cat "$work/weston.log" >&2
  exit 1
fi

# Starts the program on weston, on PATH (native or sdl), behind the words of WRAPPER if any, with
# the variables of ENV (NAME=VALUE words) if any, and waits for its first rate.
start_app() {  # PATH [ENV [WRAPPER...]]
  : >"$work/titles"
  local extra=()
  [ "$1" = sdl ] && extra=(D3D8_PRESENT=sdl)
  # shellcheck disable=SC2206 # the variables' words
  [ -z "${2:-}" ] || extra+=($2)
  env -u DISPLAY -u SDL_VIDEODRIVER LC_ALL=C XDG_RUNTIME_DIR="$runtime" \
    WAYLAND_DISPLAY=wayland-bench LD_PRELOAD="$title_log" PROJECT1_TITLE_LOG="$work/titles" \
    "${extra[@]}" "${@:3}" "$program" 2>"$work/app.err" &
  app_pid=$!
  wait_for_start "$app_pid" grep -q '^FPS = ' "$work/titles" && return 0
  echo "bench: the program ($1 path) showed no frame rate" >&2
  cat "$work/app.err" >&2
  exit 1
}
stop_app() {
  stop_process "$app_pid"
  app_pid=""
}
# Prints each rate the program set during SECONDS after the warm-up; writes the CPU ticks of the
# program and of weston, and the microseconds elapsed, to $work/cpu.
sample_rates() {
  sleep "$warmup_seconds"
  local from client server start
  from=$(wc -l <"$work/titles") client=$(ticks_of "$app_pid") server=$(ticks_of "$weston_pid")
  start=$(now_us)
  sleep "$1"
  echo "$(($(ticks_of "$app_pid") - client)) $(($(ticks_of "$weston_pid") - server))" \
    "$(($(now_us) - start))" >"$work/cpu"
  tail -n +"$((from + 1))" "$work/titles" | sed -n 's/^FPS = *\([0-9.]*\)$/\1/p'
}

hz=$(getconf CLK_TCK)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$out/wayland-rounds.txt"
: >"$out/wayland-samples.txt"
for ((round = 1; round <= rounds; round++)); do
  for kind in "${kinds[@]}"; do
    start_app "$kind"
    sample_rates "$round_seconds" >"$work/round"
    stop_app
    [ -s "$work/round" ] || { echo "bench: no rate from the $kind path in round $round" >&2; exit 1; }
    sed "s/^/$kind $round /" "$work/round" >>"$out/wayland-samples.txt"
    read -r client server elapsed <"$work/cpu"
    awk -v kind="$kind" -v round="$round" -v client="$client" -v server="$server" \
      -v us="$elapsed" -v hz="$hz" -v stats="$(stats <"$work/round")" '
      { sum += $1; n++ }
      END {
        frames = sum / n * us / 1e6
        printf "%s %s %s %.1f %.1f %.0f %.0f\n", kind, round, stats, client / hz * 1e6 / frames,
          server / hz * 1e6 / frames, 100 * client / hz * 1e6 / us, 100 * server / hz * 1e6 / us
      }' "$work/round" | tee -a "$out/wayland-rounds.txt" |
      awk '{ printf "round %d, %s path: median %s (%s-%s), CPU per frame %s us (program, %s %% of a core) + %s us (weston, %s %%)\n", $2, $1, $3, $4, $5, $6, $8, $7, $9 }'
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Apart from the timed rounds, since strace stops the program at every call.
echo "== system calls per frame (strace -f, ${strace_seconds} s per path) =="
: >"$out/wayland-syscalls.txt"
for kind in "${kinds[@]}"; do
  start_app "$kind"
  sleep "$warmup_seconds"
  echo "$kind $(syscalls_per_frame "$strace_seconds" "$app_pid")" |
    tee -a "$out/wayland-syscalls.txt"
  stop_app
done

# --- triangles drawn per Render, commits and frame callbacks, counted from outside -------------
# Callgrind counts every call of a function by name in the binaries as they are built (nothing is
# built or switched on for this): the program's Render (TfrmD3D::Render), the runtime's Present
# (d3d8::Device::Present) and its triangle rasterization (d3d8::DrawTriangle). The program runs
# many times slower under it, so only the ratios are taken. A commit is an inline function of
# libwayland's protocol header, which callgrind cannot tell from the other requests; libwayland's
# own log (WAYLAND_DEBUG=client) names each request and event, so a short run with it counts the
# commits and the frame callbacks weston answers. Those follow weston's repaints, not the
# program's speed, which the log slows.
echo "== triangles drawn per Render (callgrind), commits and frame callbacks (WAYLAND_DEBUG), ${count_seconds} s per path =="
# One line per path: kind renders triangles presents commits_a_second callbacks_a_second.
: >"$out/wayland-counts.txt"
for kind in "${kinds[@]}"; do
  renders=- triangles=- presents=-
  if command -v valgrind >/dev/null; then
    file="$work/calls.$kind"
    start_app "$kind" "" valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
      --log-file="$file.log" --callgrind-out-file="$file"
    sleep "$count_seconds"
    # Callgrind writes its counts as the process ends, which takes it a while.
    stop_process "$app_pid" 60
    app_pid=""
    calls_in "$file" >"$file.calls"
    renders=$(calls_named "TfrmD3D::Render()" <"$file.calls")
    triangles=$(calls_named "d3d8::DrawTriangle(" <"$file.calls")
    presents=$(calls_named "d3d8::Device::Present(" <"$file.calls")
  fi
  start_app "$kind" WAYLAND_DEBUG=client
  sleep "$warmup_seconds"
  sleep "$count_seconds"
  stop_app
  # Each line: "[milliseconds] ", then "-> " for a request. The commits to the window's surface
  # (the one frame callbacks are asked on, else the one most committed to: SDL's decorations are
  # surfaces of their own), and the frame callbacks' answers: a wl_callback made by
  # wl_surface.frame, done with weston's time of the repaint, which is the same for every callback
  # answered at one repaint. Counted after the warm-up, between the first and the last repaint
  # answered, so that neither the first frames nor the window's end count.
  read -r commits callbacks < <(awk -v warmup="$warmup_seconds" '
    { t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t); t += 0
      if (NR == 1) first = t }
    t < first + warmup * 1000 { next }
    / -> wl_surface@[0-9]+\.frame\(new id wl_callback@[0-9]+\)/ {
      surface = $0; sub(/.*wl_surface@/, "", surface); sub(/\..*/, "", surface); asked[surface]++
      id = $0; sub(/.*new id wl_callback@/, "", id); sub(/\).*/, "", id); frame[id] = 1 }
    / -> wl_surface@[0-9]+\.commit\(\)/ {
      surface = $0; sub(/.*wl_surface@/, "", surface); sub(/\..*/, "", surface)
      commits++; committed_to[commits] = surface; committed_at[commits] = t }
    / wl_callback@[0-9]+\.done\([0-9]+\)/ && !/ -> / {
      id = $0; sub(/.*wl_callback@/, "", id); sub(/\..*/, "", id)
      if (id in frame) {
        delete frame[id]
        time = $0; sub(/.*done\(/, "", time); sub(/\).*/, "", time)
        if (!(time in seen)) { seen[time] = 1; repaints++; if (repaints == 1) from = t; to = t }
      }
    }
    END {
      window = ""
      for (s in asked) if (window == "" || asked[s] > asked[window]) window = s
      span = (to - from) / 1000
      if (repaints < 2 || span <= 0) { print "- -"; exit }
      for (i = 1; i <= commits; i++)
        if (committed_at[i] > from && committed_at[i] <= to) n[committed_to[i]]++
      if (window == "") for (s in n) if (window == "" || n[s] > n[window]) window = s
      printf "%.1f %.1f\n", n[window] / span, (repaints - 1) / span
    }' "$work/app.err")
  echo "$kind $renders $triangles $presents $commits $callbacks" | tee -a "$out/wayland-counts.txt"
done

# KIND: median min max of every sample, then the medians of the rounds' CPU per frame (the
# program's, weston's) and share of a core (the program's, weston's).
summary_of() {
  local rates column
  rates=$(awk -v k="$1" '$1 == k { print $3 }' "$out/wayland-samples.txt" | stats)
  echo -n "$rates"
  for column in 6 7 8 9; do
    echo -n " $(awk -v k="$1" -v c="$column" '$1 == k { print $c }' "$out/wayland-rounds.txt" | stats | cut -d' ' -f1)"
  done
  echo
}
# KIND [each]: the calls per frame strace counted, or with "each" the calls one by one.
calls_of() {
  awk -v k="$1" -v each="${2:-}" '$1 == k {
      if (each == "") { print $2; exit }
      $1 = $2 = ""; sub(/^ +/, ""); print; exit
    }' "$out/wayland-syscalls.txt"
}
# KIND: renders triangles presents commits_a_second callbacks_a_second; "-" each when not counted.
counts_of() {
  local line
  line=$(awk -v k="$1" '$1 == k { $1 = ""; sub(/^ +/, ""); print; exit }' "$out/wayland-counts.txt")
  echo "${line:-- - - - -}"
}
per_frame() { awk -v n="$1" -v f="$2" 'BEGIN { if (f == "-" || f == 0 || n == "-") print "-"; else printf "%.2f", n / f }'; }
# The program's CPU per frame on X11 (24 bits, 300 x 300): the median of its rounds in this build
# folder's last bench/measure.sh run, if there is one.
x11_cpu=$(awk '$1 == "d24" && $2 == 300 && $3 == "A" { print $9 }' "$out/rounds.txt" 2>/dev/null | stats | cut -d' ' -f1)
name_of() {
  case $1 in
    native) echo "the runtime's wl_shm ring" ;;
    sdl) echo "SDL's window surface (D3D8_PRESENT=sdl)" ;;
  esac
}
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(uname -m), weston $(weston --version 2>&1 | awk '{ print $2 }') (pixman, x11 backend in Xvfb 1280x1024x24), 300 x 300${quick:+ (quick run)}."
  echo "Rates from the titles the program sets (every ~100 ms), after a ${warmup_seconds} s warm-up; $rounds rounds of ${round_seconds} s, the two paths interleaved; load average $load_before before, $load_after after."
  echo
  echo "CPU time from /proc/PID/stat (user + system), per frame and as a share of one core over the sampled time, the medians of the rounds; system calls per frame from strace -f attached to the program for ${strace_seconds} s apart from the rounds (the calls between the first and the last title it logged meanwhile, over the frames those titles count, the title log's own writes left out; the program runs several times slower under strace):"
  echo
  echo "| path | median fps | min | max | program CPU per frame (us) | program, % of a core | weston CPU per frame (us) | weston, % of a core | program's system calls per frame |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  for kind in "${kinds[@]}"; do
    read -r median min max client server client_share server_share < <(summary_of "$kind")
    echo "| $(name_of "$kind") | $median | $min | $max | $client | $client_share | $server | $server_share | $(calls_of "$kind") |"
  done
  echo
  for kind in "${kinds[@]}"; do
    echo "- System calls per frame, $(name_of "$kind"): $(calls_of "$kind" each)."
  done
  echo
  # The rounds' own ratios, ring / SDL, one a line.
  ring_ratios=$(awk '{ r[$2, $1] = $3; if ($2 > n) n = $2 }
    END { for (i = 1; i <= n; i++) if (r[i, "sdl"] > 0) printf "%.2f\n", r[i, "native"] / r[i, "sdl"] }' \
    "$out/wayland-rounds.txt")
  echo "Ring / SDL, the median of the rounds' own ratios: $(stats <<<"$ring_ratios" | cut -d' ' -f1) (round by round: $(paste -sd, <<<"$ring_ratios" | sed 's/,/, /g'))."
  echo
  echo "Triangles drawn per Render counted by callgrind over ${count_seconds} s of each path apart from the rounds (calls of the program's Render, of the runtime's d3d8::DrawTriangle and d3d8::Device::Present; the program runs many times slower there, so only the ratios are taken), a second as per Render times the median rate; commits to the window's surface (wl_surface.commit; SDL's decorations are surfaces of their own) and weston's frame callbacks (the distinct repaint times in the answers to wl_surface.frame) a second counted in libwayland's log (WAYLAND_DEBUG=client) of ${count_seconds} s of each path, from the first repaint answered after the warm-up to the last:"
  echo
  echo "| path | frames a second | triangles drawn per Render | triangles drawn a second | Present per Render | commits a second | weston's frame callbacks a second |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for kind in "${kinds[@]}"; do
    median=$(summary_of "$kind" | cut -d' ' -f1)
    read -r renders triangles presents commits callbacks < <(counts_of "$kind")
    drawn=$(per_frame "$triangles" "$renders")
    echo "| $(name_of "$kind") | $median | $drawn | $(awk -v d="$drawn" -v m="$median" 'BEGIN { if (d == "-") print "-"; else printf "%.0f", d * m }') | $(per_frame "$presents" "$renders") | $commits | $callbacks |"
  done
  echo
  read -r _ _ _ client _ _ server_share < <(summary_of native)
  read -r renders triangles _ commits callbacks < <(counts_of native)
  echo "Targets, the runtime's path:"
  echo
  echo "- Triangles drawn per Render **$(per_frame "$triangles" "$renders")**, 1.00."
  echo "- Commits a second **$commits**, equal to weston's frame callbacks a second **$callbacks**."
  echo "- The program's CPU per frame under weston over its CPU per frame on X11 (24 bits, 300 x 300, the median of the rounds of the last bench/measure.sh in this build folder, ${x11_cpu} us): **$(awk -v w="$client" -v x="$x11_cpu" 'BEGIN { if (x == "-" || x == 0) print "-"; else printf "%.2f", w / x }')**, at most 1.1."
  echo "- weston's share of a core **${server_share} %**, at most 15 %."
} | tee "$out/wayland.txt"
