# Sourced by ./run, ./test, ./benchmark and scripts/fresh-machine.sh: installs the Debian packages
# that are missing.
# Usage: ensure_packages NAME...

ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Installing packages needs root, and sudo is not installed: run this as root, or" \
        "install as root: apt-get install ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  apt_get_waiting "${sudo[@]}" apt-get update -qq &&
    apt_get_waiting "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${missing[@]}"
}

# Runs the apt-get command line it is given, waiting up to five minutes, with one line saying
# so, while another process (a desktop's updater, another apt-get) holds a lock that apt-get
# needs; then gives up with one line and a non-zero status. apt-get's own wait
# (DPkg::Lock::Timeout) covers dpkg's lock but not the package lists' lock of apt-get update,
# and says nothing when quiet, so a command that fails on a lock is tried again every second.
apt_get_waiting() {
  local errors deadline=$((SECONDS + 300)) waited="" status held
  errors=$(mktemp) || return 1
  while :; do
    status=0
    "$@" 2>"$errors" || status=$?
    held=$(grep -m 1 'Could not get lock' "$errors" | sed 's/^E: //') || true
    if [ "$status" -eq 0 ] || [ -z "$held" ] || [ "$SECONDS" -ge "$deadline" ]; then
      break
    fi
    if [ -z "$waited" ]; then
      echo "Waiting for the package lock (5 minutes at most): $held"
      waited=1
    fi
    sleep 1
  done
  cat "$errors" >&2
  rm -f "$errors"
  if [ "$status" -ne 0 ] && [ -n "$held" ]; then
    echo "Gave up after waiting 5 minutes for the package lock: $held" >&2
  fi
  return "$status"
}

# What building the program needs.
# libx11-dev for SDL's window-manager info header, libxcb for the runtime's queued presentation
# on X11, libx11-xcb-dev for the program's replies on SDL's connection waited for with an end,
# libwayland-dev for its buffers on Wayland.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libsdl2-dev libx11-dev libx11-xcb-dev
  libxcb1-dev libxcb-shm0-dev libwayland-dev)
# What showing it needs: a virtual display with a window manager and a session bus of its own
# (dbus-daemon), and X core fonts for the message boxes.
DISPLAY_PACKAGES=(xvfb openbox dbus-daemon xfonts-base x11-utils xdotool imagemagick)
# What `cpack -G DEB` needs to make the package: its Debian generator takes the dependencies from
# dpkg-shlibdeps (dpkg-dev), which finds the binaries with file. ./run installs them, so that the
# package can be made right after it.
PACKAGE_PACKAGES=(dpkg-dev file)
# What the test suite needs besides (binutils for nm, which reads the runtime's exports; locales
# for the sources of the comma-decimal locale the locale test compiles); weston for the program on
# Wayland, where SDL shows its message boxes with zenity and draws the title bar through libdecor's
# plugin (which libdecor only recommends), and sway, which can hide a window from outside (its
# scratchpad); and the other window managers the program is placed under.
TEST_PACKAGES=(libgtest-dev googletest locales libxtst-dev binutils valgrind clang
  libclang-rt-14-dev weston libdecor-0-plugin-1-cairo sway zenity metacity fluxbox)
# What the package tests need besides: Debian's checkers for the package, its menu entry and its
# metainfo.
PACKAGE_CHECK_PACKAGES=(lintian desktop-file-utils appstream)
# What ./benchmark needs besides building and showing: Google Benchmark, callgrind for instruction
# and call counts, strace for system calls per frame, weston for the program on Wayland, and
# gnuplot for the chart.
BENCH_PACKAGES=(libbenchmark-dev valgrind strace weston gnuplot-nox)
