# Sourced by ./run, scripts/fresh-machine.sh and the benchmark's scripts: private virtual
# displays, and a session bus for their programs.
#
# start_virtual_display WORK [openbox]
#   Starts Xvfb (1280x1024, 24 bits) on a display number it picks itself (-displayfd), waits until
#   it accepts connections and exports DISPLAY. With "openbox", starts openbox on it too and waits
#   until it manages windows. Sets xvfb_pid and openbox_pid (empty when not started); the caller
#   ends both by those pids. Logs go to WORK. On failure says why on stderr and returns 1.
#
# start_xvfb WORK NAME COMMAND...
#   Runs COMMAND, an Xvfb command line (behind a wrapper such as `unshare --ipc` if need be), with
#   -displayfd and -noreset added at its end, and waits until the server accepts connections.
#   Sets xvfb_pid and xvfb_display (":N"); exports nothing. Its log is WORK/NAME.log. On failure
#   says why on stderr and returns 1.
#
# wait_for_start PID COMMAND...
#   Waits up to 20 s for COMMAND to succeed, checking every 0.1 s; returns 1 at once when PID,
#   the process that should make it succeed, has ended.
#
# window_of PID
#   Prints the id of PID's window once its title shows a frame rate ("FPS = ..."); returns 1
#   after 20 s, or at once when PID has ended.

# The session bus's rules (start_session_bus), beside this file.
session_bus_config="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/session-bus.conf"

wait_for_start() {
  local pid=$1 i
  shift
  for ((i = 0; i < 200; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The window of PID whose title shows a frame rate, printed; false while there is none.
rated_window_of() {
  local found
  found=$(xdotool search --all --pid "$1" --name '^FPS = ' 2>/dev/null | head -n 1) || true
  [ -n "$found" ] && echo "$found"
}

window_of() { wait_for_start "$1" rated_window_of "$1"; }

start_xvfb() {
  local work=$1 name=$2
  shift 2
  xvfb_pid="" xvfb_display=""
  "$@" -displayfd 3 -noreset 3>"$work/$name.display" >"$work/$name.log" 2>&1 &
  xvfb_pid=$!
  if ! wait_for_start "$xvfb_pid" test -s "$work/$name.display"; then
    echo "Xvfb ($name) did not start:" >&2
    cat "$work/$name.log" >&2
    return 1
  fi
  xvfb_display=":$(head -n 1 "$work/$name.display")"
}

start_virtual_display() {
  local work=$1 manager=${2:-} i
  openbox_pid=""
  start_xvfb "$work" xvfb Xvfb -screen 0 1280x1024x24 -nolisten tcp || return 1
  DISPLAY=$xvfb_display
  export DISPLAY
  unset SDL_VIDEODRIVER WAYLAND_DISPLAY
  [ "$manager" = openbox ] || return 0

  # A home of its own, so that openbox reads and writes none of the user's settings and logs.
  mkdir -p "$work/openbox-home"
  HOME="$work/openbox-home" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  for ((i = 0; i < 200; i++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  # openbox announces itself before it handles map requests reliably; a window it missed stays
  # unmapped for good. It is ready once it has shown a window of ours.
  local probe ready=""
  for ((i = 0; i < 10; i++)); do
    xmessage -name project1-probe probe >/dev/null 2>&1 &
    probe=$!
    local j
    for ((j = 0; j < 20; j++)); do
      if xdotool search --onlyvisible --classname project1-probe >/dev/null 2>&1; then
        ready=yes
        break
      fi
      sleep 0.05
    done
    kill "$probe" 2>/dev/null || true
    wait "$probe" 2>/dev/null || true
    [ -z "$ready" ] || break
  done
  if [ -z "$ready" ]; then
    echo "openbox does not manage windows on $DISPLAY:" >&2
    cat "$work/openbox.log" >&2
    return 1
  fi
}

# start_session_bus WORK
#   Starts a session bus for the programs on the virtual display, as a desktop has one, and
#   exports DBUS_SESSION_BUS_ADDRESS. Without it an X client (SDL, GTK) starts a bus of its own
#   through dbus-launch where dbus-x11 is installed, and that bus outlives it. The bus has the
#   session bus's rules but no services to start, so it starts nothing else. Sets bus_pid (empty
#   when not started); the caller ends it by that pid. Where dbus-daemon is not installed nobody
#   can start a bus, and it starts none. On failure says why on stderr and returns 1.
start_session_bus() {
  local work=$1
  bus_pid=""
  command -v dbus-daemon >/dev/null || return 0
  mkdir -p "$work/session-bus"
  dbus-daemon --nofork --nopidfile --config-file="$session_bus_config" \
    --address="unix:dir=$work/session-bus" --print-address=3 \
    3>"$work/session-bus.address" >"$work/session-bus.log" 2>&1 &
  bus_pid=$!
  if ! wait_for_start "$bus_pid" test -s "$work/session-bus.address"; then
    echo "dbus-daemon did not start:" >&2
    cat "$work/session-bus.log" >&2
    return 1
  fi
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/session-bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}
