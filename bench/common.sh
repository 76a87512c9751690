# shellcheck shell=bash
# Sourced by bench/measure.sh and bench/wayland.sh with their own arguments, BUILD [--quick]:
# sets build, quick, out (BUILD/bench) and program, and gives the functions both use: ending
# processes, clocks, medians, system call counts and callgrind's call counts. The caller then sets work (a private
# temporary folder) and, in its exit trap, ends $tracer_pid when it is not empty.

build=$(cd "$1" && pwd)
quick=${2:-}
out="$build/bench"
program="$build/Project1"
tracer_pid=""

# Ends PID: SIGTERM, then SIGKILL after SECONDS (5 unless given). Its exit status is left in
# $stopped_status.
stop_process() {
  local pid=$1 i
  stopped_status=0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < ${2:-5} * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench: pid $pid ignored SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || stopped_status=$?
}

# Time in whole microseconds, from bash itself: no process per reading.
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }

ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system time, in clock ticks

# median min max of the numbers on standard input, one a line; "- - -" when there are none.
stats() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "- - -"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f %.2f %.2f\n", m, v[1], v[NR]
    }'
}

# syscalls_per_frame SECONDS PID [TITLES_PID]
#   Traces PID, every thread of it, with strace for SECONDS and prints its system calls per
#   frame, then the calls made at least once every 20 frames, most first, as "name calls (failed)",
#   comma-separated; "-" and the reason when nothing could be counted. The frames come from the
#   rates the titles show, each over the period since the one before: the lines written with
#   "FPS = " in them, by TITLES_PID (xprop -spy, traced alongside) or by PID itself (the title
#   log). Only the calls between the first and the last of those lines count, and the title log's
#   writes do not. PID runs several times slower under strace, which stops it at every call.
syscalls_per_frame() {
  local seconds=$1 pid=$2 titles=${3:-}
  if ! command -v strace >/dev/null; then
    echo "- (strace is not installed)"
    return 0
  fi
  : >"$work/strace.err"
  strace -f -ttt -s 64 -o "$work/strace" -p "$pid" ${titles:+-p "$titles"} 2>"$work/strace.err" &
  tracer_pid=$!
  wait_for_start "$tracer_pid" grep -q attached "$work/strace.err" || true
  sleep "$seconds"
  stop_process "$tracer_pid"
  tracer_pid=""
  # Each line: PID, the time, then the call, "<... NAME resumed>" for the end of one that another
  # thread's line interrupted, or a signal or exit note.
  awk -v titles="$titles" '
    $3 ~ /^write\(/ && /FPS = *[0-9.]+/ {
      match($0, /FPS = *[0-9.]+/)
      rate = substr($0, RSTART, RLENGTH)
      sub(/FPS = */, "", rate)
      if (marks++) { frames += rate * ($2 - last); end = $2 } else start = $2
      last = $2
      next
    }
    $1 == titles || NF < 3 { next }
    { time[NR] = $2
      if ($3 == "<...") name = $4
      else if ($3 ~ /^[a-z0-9_]+\(/) { name = $3; sub(/\(.*/, "", name); started[NR] = name }
      else next
      if (/ = -1 E[A-Z]+ /) failed_at[NR] = name
    }
    END {
      if (marks < 2 || frames < 1) { print "- (no frame rate while strace was attached)"; exit }
      for (n in time) {
        if (time[n] <= start || time[n] > end) continue
        if (n in started) { calls[started[n]]++; total++ }
        if (n in failed_at) failed[failed_at[n]]++
      }
      printf "%.1f ", total / frames
      while (1) {  # the calls, most first
        best = ""
        for (c in calls) if (best == "" || calls[c] > calls[best]) best = c
        if (best == "" || calls[best] / frames < 0.05) break
        printf "%s%s %.1f", (shown++ ? ", " : ""), best, calls[best] / frames
        if (failed[best] / frames >= 0.05) printf " (%.1f failed)", failed[best] / frames
        delete calls[best]
      }
      print ""
    }' "$work/strace"
}

# The calls of each function in callgrind's output FILE (written with --compress-strings=no),
# summed over every caller: "calls<TAB>name" a line.
calls_in() {
  awk '/^cfn=/ { name = substr($0, 5); next }
    /^calls=/ { split($0, c, /[= ]/); calls[name] += c[2] }
    END { for (n in calls) printf "%d\t%s\n", calls[n], n }' "$1"
}

# The calls, in the output of calls_in on standard input, of the functions named NAME or, for a
# NAME that ends in "(", whose names start with it; 0 when there were none.
calls_named() {
  local IFS='|'
  awk -F'\t' -v names="$*" '
    BEGIN { n = split(names, wanted, "|") }
    { for (i = 1; i <= n; i++) {
        w = wanted[i]
        if ($2 == w || (w ~ /\($/ && index($2, w) == 1)) { sum += $1; break }
      } }
    END { printf "%d\n", sum }'
}
