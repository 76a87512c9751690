#!/usr/bin/env bash
# Compares the two designs of the queued path on X11 at 300 x 300 and 600 x 600 (the window
# grown, each frame stretched), on one Xvfb, in interleaved rounds:
#   direct   this tree: Clear and DrawPrimitive draw straight into the ring's current image
#   copy     the design of COPY_COMMIT (b150ee9): a private back buffer, copied into the image
#   earlier  the first design that drew into the images, EARLIER_COMMIT (ef8455b), whose fill
#            stored into them with plain vector stores; left out with --no-earlier
#   limit    present_only --ring of this tree: the ring's images filled in place and put, with
#            no Clear into other memory and no copy
# Each kind is built in build-designs/ (RelWithDebInfo, as ./run builds); the other commits'
# trees come out of git with `git archive`, so no worktree is touched. Reports each kind's
# frames a second (median of the rounds' medians, and the spread of the rounds) and the program's
# and the X server's CPU time per frame. Needs a quiet machine: other work moves every figure.
#
# Usage: bench/compare-designs.sh [--quick] [--rounds N] [--seconds S] [--no-earlier]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=5 seconds=3 warmup=0.5 earlier=yes
while [ $# -gt 0 ]; do
  case $1 in
    --quick) rounds=2 seconds=1.5 ;;
    --rounds) rounds=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --no-earlier) earlier="" ;;
    -h | --help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "compare-designs: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
copy_commit=${COPY_COMMIT:-b150ee9}
earlier_commit=${EARLIER_COMMIT:-ef8455b}
out="$source_dir/build-designs"
mkdir -p "$out"

# --- builds -----------------------------------------------------------------------------------
build_tree() {  # SOURCE BUILD [cmake options...]
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROJECT1_TESTS=OFF \
    "$@" >"$build.cmake.log" 2>&1 || { cat "$build.cmake.log" >&2; return 1; }
  cmake --build "$build" --target "${targets[@]}" >"$build.build.log" 2>&1 ||
    { tail -n 30 "$build.build.log" >&2; return 1; }
}
tree_of() {  # COMMIT FOLDER: the commit's files, taken out again only when the commit changed
  local commit
  commit=$(git -C "$source_dir" rev-parse "$1^{commit}")
  [ "$(cat "$2.commit" 2>/dev/null)" = "$commit" ] && return 0
  rm -rf "$2"
  mkdir -p "$2"
  git -C "$source_dir" archive "$commit" | tar -x -C "$2"
  echo "$commit" >"$2.commit"
}
echo "== building (this tree, $copy_commit${earlier:+, $earlier_commit}) =="
targets=(Project1 D3d8 present_only)
build_tree "$source_dir" "$out/direct" -DPROJECT1_BENCH=ON
targets=(Project1 D3d8)
tree_of "$copy_commit" "$out/copy-source"
build_tree "$out/copy-source" "$out/copy"
kinds=(direct copy)
if [ -n "$earlier" ]; then
  tree_of "$earlier_commit" "$out/earlier-source"
  build_tree "$out/earlier-source" "$out/earlier"
  kinds+=(earlier)
fi
kinds+=(limit)
command_of() {
  case $1 in
    direct | copy | earlier) echo "$out/$1/Project1" ;;
    limit) echo "$out/direct/bench/present_only --ring" ;;
  esac
}

# --- one display --------------------------------------------------------------------------------
work=$(mktemp -d)
app_pid="" spy_pid="" xvfb_pid=""
stop_process() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$spy_pid" ] || stop_process "$spy_pid"
  [ -z "$app_pid" ] || stop_process "$app_pid"
  [ -z "$xvfb_pid" ] || stop_process "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset SDL_VIDEODRIVER WAYLAND_DISPLAY D3D8_PRESENT

ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }
hz=$(getconf CLK_TCK)
# One run: KIND SIZE ROUND -> "kind size round median mean program_us server_us" in rounds.txt.
run() {
  local kind=$1 size=$2 round=$3 window="" i
  local -a command
  read -r -a command <<<"$(command_of "$kind")"
  LC_ALL=C "${command[@]}" 2>"$work/app.err" &
  app_pid=$!
  for ((i = 0; i < 100; i++)); do
    window=$(xdotool search --all --pid "$app_pid" --name '^FPS = ' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "$kind showed no rate:" >&2; cat "$work/app.err" >&2; exit 1; }
  xdotool windowmove "$window" 0 0
  if [ "$size" != 300 ]; then
    xdotool windowsize "$window" "$size" "$size"
    for ((i = 0; i < 20; i++)); do
      xdotool getwindowgeometry "$window" | grep -q "Geometry: ${size}x$size" && break
      sleep 0.1
    done
  fi
  sleep "$warmup"
  stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/titles" 2>/dev/null &
  spy_pid=$!
  local client server start
  client=$(ticks_of "$app_pid") server=$(ticks_of "$xvfb_pid") start=$(now_us)
  sleep "$seconds"
  client=$(($(ticks_of "$app_pid") - client)) server=$(($(ticks_of "$xvfb_pid") - server))
  local elapsed=$(($(now_us) - start))
  stop_process "$spy_pid"; spy_pid=""
  stop_process "$app_pid"; app_pid=""
  sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "FPS = *\([0-9.]*\)"$/\1/p' "$work/titles" | sort -g |
    awk -v k="$kind" -v z="$size" -v r="$round" -v c="$client" -v s="$server" -v us="$elapsed" \
      -v hz="$hz" '
      { v[NR] = $1; sum += $1 }
      END {
        if (NR == 0) { print "no samples for " k > "/dev/stderr"; exit 1 }
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        frames = sum / NR * us / 1e6
        printf "%s %s %d %.0f %.0f %.1f %.1f\n", k, z, r, m, sum / NR, c / hz * 1e6 / frames,
          s / hz * 1e6 / frames
      }' | tee -a "$out/rounds.txt"
}

: >"$out/rounds.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== $rounds rounds of ${seconds} s, kinds ${kinds[*]}, display $DISPLAY (Xvfb 1280x1024x24) =="
echo "kind size round median mean program_us_per_frame server_us_per_frame"
for ((round = 1; round <= rounds; round++)); do
  for size in 300 600; do
    for kind in "${kinds[@]}"; do run "$kind" "$size" "$round"; done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the report ---------------------------------------------------------------------------------
stats() {  # median min max of column COLUMN for KIND at SIZE
  awk -v k="$1" -v z="$2" -v c="$3" '$1 == k && $2 == z { print $c }' "$out/rounds.txt" | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s %s %s\n", m, v[1], v[NR] }'
}
ratios() {  # KIND OVER SIZE: the rounds' ratios of KIND's median to OVER's
  awk -v a="$1" -v b="$2" -v z="$3" '$2 == z && $1 == a { x[$3] = $4 } $2 == z && $1 == b { y[$3] = $4 }
    END { for (r = 1; r in x; r++) printf "%s%.2f", (r > 1 ? ", " : ""), x[r] / y[r] }' "$out/rounds.txt"
}
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(uname -m), Xvfb 1280x1024x24 without a window manager; $rounds interleaved rounds of ${seconds} s after ${warmup} s; load average $load_before before, $load_after after."
  echo
  echo "| kind | drawing area | frames/s, median of rounds | rounds' range | program CPU per frame (us), median | range | X server CPU per frame (us) |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for size in 300 600; do
    for kind in "${kinds[@]}"; do
      read -r m lo hi < <(stats "$kind" "$size" 4)
      read -r c clo chi < <(stats "$kind" "$size" 6)
      read -r s _ _ < <(stats "$kind" "$size" 7)
      echo "| $kind | $size x $size | $m | $lo–$hi | $c | $clo–$chi | $s |"
    done
  done
  echo
  for size in 300 600; do
    echo "Round by round at $size x $size: direct / copy $(ratios direct copy "$size"); direct / limit $(ratios direct limit "$size"); copy / limit $(ratios copy limit "$size")."
  done
} | tee "$out/results.txt"
echo "Written: $out/results.txt, $out/rounds.txt"
