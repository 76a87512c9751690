#!/usr/bin/env bash
# Measures the program under weston (pixman renderer, x11 backend inside a private Xvfb, as the
# end-to-end tests run it) on the runtime's own Wayland path and on SDL's (D3D8_PRESENT=sdl), in
# interleaved rounds, and writes BUILD/bench/wayland.txt.
#
# No other client can read a Wayland window's title, and WAYLAND_DEBUG=1, which shows each
# set_title request, slows every request many times over. So the program gets BUILD/title_log.so
# preloaded, which appends each title it sets to a file: one write about every 100 ms.
#
# Usage: bench/wayland.sh BUILD [--quick]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
quick=${2:-}
out="$build/bench"
program="$build/Project1"
title_log="$build/title_log.so"
for file in "$program" "$title_log"; do
  [ -e "$file" ] || { echo "bench: $file is missing; build first" >&2; exit 1; }
done
command -v weston >/dev/null || { echo "bench: weston is not installed" >&2; exit 1; }
mkdir -p "$out"

if [ "$quick" = --quick ]; then
  rounds=3 round_seconds=1.5
else
  rounds=5 round_seconds=3
fi
warmup_seconds=0.5
kinds=(native sdl)

work=$(mktemp -d)
app_pid="" weston_pid=""
# Ends PID: SIGTERM, then SIGKILL after 5 s.
stop_process() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# weston runs in a session of its own; its shell and helpers are ended by the session's id.
stop_weston() {
  stop_process "$weston_pid"
  local pid
  for pid in $(ps -o pid= -s "$weston_pid" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}
cleanup() {
  if [ -n "$app_pid" ]; then stop_process "$app_pid"; fi
  if [ -n "$weston_pid" ]; then stop_weston; fi
  if [ -n "${xvfb_pid:-}" ]; then stop_process "$xvfb_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_us() { echo "${EPOCHREALTIME/[.,]/}"; }
ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system time
# median min max of the numbers on standard input, one a line.
stats() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "- - -"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f %.2f %.2f\n", m, v[1], v[NR]
    }'
}

. "$source_dir/scripts/virtual-display.sh"
start_virtual_display "$work" || exit 1
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
# No idle time-out: weston's shell would lock the screen in the middle of a long run.
XDG_RUNTIME_DIR="$runtime" setsid weston --backend=x11-backend.so --use-pixman --no-config \
  --idle-time=0 --socket=wayland-bench --width=800 --height=600 >"$work/weston.log" 2>&1 &
weston_pid=$!
for ((i = 0; i < 200; i++)); do
  [ -S "$runtime/wayland-bench" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/wayland-bench" ]; then
  echo "bench: weston did not start:" >&2
  cat "$work/weston.log" >&2
  exit 1
fi

# Starts the program on weston, on PATH (native or sdl), and waits for its first rate.
start_app() {
  : >"$work/titles"
  local extra=()
  [ "$1" = sdl ] && extra=(D3D8_PRESENT=sdl)
  env -u DISPLAY -u SDL_VIDEODRIVER LC_ALL=C XDG_RUNTIME_DIR="$runtime" \
    WAYLAND_DISPLAY=wayland-bench LD_PRELOAD="$title_log" PROJECT1_TITLE_LOG="$work/titles" \
    "${extra[@]}" "$program" 2>"$work/app.err" &
  app_pid=$!
  for ((i = 0; i < 100; i++)); do
    grep -q '^FPS = ' "$work/titles" && return 0
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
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
        printf "%s %s %s %.1f %.1f\n", kind, round, stats, client / hz * 1e6 / frames,
          server / hz * 1e6 / frames
      }' "$work/round" | tee -a "$out/wayland-rounds.txt" |
      awk '{ printf "round %d, %s path: median %s (%s-%s), CPU per frame %s us (program) + %s us (weston)\n", $2, $1, $3, $4, $5, $6, $7 }'
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

summary_of() {  # KIND: median min max of every sample, median CPU per frame of the rounds
  local rates client server
  rates=$(awk -v k="$1" '$1 == k { print $3 }' "$out/wayland-samples.txt" | stats)
  client=$(awk -v k="$1" '$1 == k { print $6 }' "$out/wayland-rounds.txt" | stats)
  server=$(awk -v k="$1" '$1 == k { print $7 }' "$out/wayland-rounds.txt" | stats)
  echo "$rates ${client%% *} ${server%% *}"
}
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(uname -m), weston $(weston --version 2>&1 | awk '{ print $2 }') (pixman, x11 backend in Xvfb 1280x1024x24), 300 x 300${quick:+ (quick run)}."
  echo "Rates from the titles the program sets (every ~100 ms), after a ${warmup_seconds} s warm-up; $rounds rounds of ${round_seconds} s, the two paths interleaved; load average $load_before before, $load_after after."
  echo
  echo "| path | median fps | min | max | program CPU per frame (us) | weston CPU per frame (us) |"
  echo "|---|---:|---:|---:|---:|---:|"
  for kind in "${kinds[@]}"; do
    case $kind in
      native) name="the runtime's wl_shm ring" ;;
      sdl) name="SDL's window surface (D3D8_PRESENT=sdl)" ;;
    esac
    read -r median min max client server < <(summary_of "$kind")
    echo "| $name | $median | $min | $max | $client | $server |"
  done
  echo
  echo "Ratio of the medians, ring / SDL: $(awk -v a="$(summary_of native | cut -d' ' -f1)" \
    -v b="$(summary_of sdl | cut -d' ' -f1)" 'BEGIN { printf "%.2f", a / b }'); round by round: $(
    awk '{ r[$2, $1] = $3; if ($2 > n) n = $2 }
      END { for (i = 1; i <= n; i++) printf "%s%.2f", (i > 1 ? ", " : ""), r[i, "native"] / r[i, "sdl"] }' \
      "$out/wayland-rounds.txt")."
} | tee "$out/wayland.txt"
