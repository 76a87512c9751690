#!/usr/bin/env bash
# Tries every command the README gives, in its order, on a brand-new Debian 12 machine: a minimal
# root made with debootstrap from the mirror this machine's apt uses, as root and without a
# display:
#   git      apt-get update && apt-get install git, and a clone of the commit under test (this
#            clone's HEAD)
#   run      ./run, which must leave build/screenshot.png
#   install  cmake --install build --prefix DIR: the program and its runtime side by side in
#            DIR/lib/project1, and a relative link DIR/bin/Project1 to the program
#   package  cd build && cpack -G DEB; apt-get install ./project1_*.deb; /usr/bin/Project1 on an
#            Xvfb until its title shows a rate; apt-get remove project1 (right after ./run, so
#            that ./run is seen to install what this needs)
#   test     ./test
#   e2e      ctest --test-dir build -L e2e, and one end-to-end test straight from GoogleTest
#   user     the same machine with dbus-x11 as well, as desktops have it: ctest on ./test's two
#            build folders as an unprivileged user (nobody), with no session bus in the
#            environment; the system's locales must stay as they were, nothing may be written
#            to the user's home, and nothing may be left running
# After each flow no process may be left in the root. The root is unmounted and removed, and
# whatever still runs in it is ended by its pid, however the script ends.
#
# Usage (as root): scripts/fresh-machine.sh
# The debootstrapped base is made once and kept as a tarball in PROJECT1_FRESH_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/project1-fresh-machine); every run unpacks an untouched copy of
# it into a fresh folder under PROJECT1_FRESH_WORK (default /var/tmp). PROJECT1_FRESH_CPUS=0,1
# runs every flow on those CPUs only (taskset), as a 2-core machine would.
set -euo pipefail
cd "$(dirname "$0")/.."
start_time=$(date +%s)

fail() {
  echo "fresh-machine: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] ||
  fail "needs root, to make the Debian root with debootstrap, mount into it and chroot there"
for tool in git tar chroot mount umount unshare setpriv taskset flock timeout; do
  command -v "$tool" >/dev/null || fail "needs $tool, which is not installed"
done
# In a mount namespace of its own, so that what it mounts is seen nowhere else and goes with its
# last process even if this script is killed outright.
if [ -z "${PROJECT1_FRESH_NAMESPACE:-}" ]; then
  PROJECT1_FRESH_NAMESPACE=1 exec unshare --mount --propagation private \
    "$PWD/scripts/fresh-machine.sh" "$@"
fi
. scripts/packages.sh
if ! command -v debootstrap >/dev/null; then
  ensure_packages debootstrap || fail "debootstrap is not installed and could not be installed"
fi
commit=$(git rev-parse HEAD) || fail "not in a git clone"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh-machine: uncommitted changes are not tried: the root gets commit $commit" >&2

# --- the mirror and the suites this machine's apt uses -------------------------------------------
# Prints "URI SUITE COMPONENT..." for each Debian 12 (bookworm) source of type deb, from the
# one-line and the deb822 formats.
apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" |
      awk '$1 == "deb" && $3 ~ /^bookworm/ { $1 = ""; sub(/^ /, ""); print }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush(   i, j, n, m, u, s) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
            if (s[j] ~ /^bookworm/) print u[i], s[j], components
        }
        types = uris = suites = components = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^[ \t]+/, ""); value = $0
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") components = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$file"
  done
}
sources=$(apt_sources)
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] ||
  fail "apt's sources (/etc/apt/sources.list, /etc/apt/sources.list.d) name no bookworm mirror"
architecture=$(dpkg --print-architecture)

# --- the cached base -----------------------------------------------------------------------------
cache=${PROJECT1_FRESH_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/project1-fresh-machine}
mkdir -p "$cache"
base_key=$(printf '%s\n' "$sources" "$architecture" minbase-1 | sha256sum | cut -c1-16)
base="$cache/bookworm-$architecture-minbase-$base_key.tar.gz"

work=$(mktemp -d "${PROJECT1_FRESH_WORK:-/var/tmp}/project1-fresh-machine.XXXXXX")
root="$work/root"
logs="$work/logs"
mkdir -p "$root" "$logs"
mounted=()    # mount points in $root, in the order they were mounted
flow_pid=""   # the chroot of the flow that runs
building=""   # the folder a base is made in

# Whether process $1 runs chrooted in the fresh root (or the base being made) or a folder below
# it. Only this script's own folders count, never / or an empty name.
in_our_root() {
  local target folder
  target=$(readlink "/proc/$1/root" 2>/dev/null) || return 1
  [ "$target" != / ] || return 1
  for folder in "$root" ${building:+"$building"}; do
    case "$folder" in "$work"/* | "$cache"/building.*) ;; *) continue ;; esac
    case "$target" in "$folder" | "$folder"/*) return 0 ;; esac
  done
  return 1
}

# The ids of every process in the fresh root.
processes_in_root() {
  local entry
  for entry in /proc/[0-9]*; do
    in_our_root "${entry#/proc/}" && echo "${entry#/proc/}"
  done
  return 0
}

# Ends every process in the fresh root by its pid, each looked at again just before the signal.
end_processes_in_root() {
  local pids pid round
  for round in TERM TERM TERM KILL KILL; do
    pids=$(processes_in_root)
    [ -n "$pids" ] || return 0
    for pid in $pids; do
      [ "$pid" != $$ ] && in_our_root "$pid" && kill -s "$round" "$pid" 2>/dev/null
    done
    sleep 1
  done
  pids=$(processes_in_root)
  [ -z "$pids" ] || echo "fresh-machine: processes left in the root: $pids" >&2
}

unmount_all() {
  local i ok=0
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" 2>/dev/null || ok=1
  done
  mounted=()
  return $ok
}

# Whether anything is mounted at or below folder $1.
mounts_below() {
  awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo
}

cleanup() {
  local status=$?
  # Nothing stops the clean-up half way: the machine's /dev and /proc are mounted in the root.
  trap '' INT TERM
  trap - EXIT
  if [ -n "$flow_pid" ]; then
    kill "$flow_pid" 2>/dev/null || true
    wait "$flow_pid" 2>/dev/null || true
  fi
  end_processes_in_root
  unmount_all || true
  # Never remove a folder that still has the machine's /dev or /proc mounted below it.
  local folder
  for folder in "$work" ${building:+"$building"}; do
    if mounts_below "$folder"; then
      echo "fresh-machine: something is still mounted below $folder; it is left there" >&2
      status=1
    else
      rm -rf --one-file-system "$folder"
    fi
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# "1 min 46 s" for 106 seconds.
duration() {
  local s=$1
  if [ "$s" -ge 60 ]; then echo "$((s / 60)) min $((s % 60)) s"; else echo "$s s"; fi
}
timings=()
took() {
  timings+=("$(printf '%-8s %s' "$1" "$(duration "$2")")")
  echo "=== fresh-machine: $1 took $(duration "$2")"
}

make_base() {
  building="$cache/building.$$"
  rm -rf --one-file-system "$building"
  echo "=== fresh-machine: making the base root with debootstrap from $mirror"
  if ! debootstrap --variant=minbase --arch="$architecture" bookworm "$building" "$mirror" \
    >"$logs/debootstrap.log" 2>&1; then
    tail -n 30 "$logs/debootstrap.log" >&2
    fail "debootstrap failed (its log's end is above)"
  fi
  # The machine's own Debian 12 sources, so that apt there sees what apt here sees.
  awk '{ print "deb", $0 }' <<<"$sources" >"$building/etc/apt/sources.list"
  # A root that is not booted starts no services: package scripts must not start daemons in it.
  printf '#!/bin/sh\nexit 101\n' >"$building/usr/sbin/policy-rc.d"
  chmod 755 "$building/usr/sbin/policy-rc.d"
  end_processes_in_root
  tar -C "$building" --numeric-owner -czf "$base.part" .
  mv "$base.part" "$base"
  rm -rf --one-file-system "$building"
  building=""
}

# One run at a time makes the base; the others wait for it.
flow_start=$(date +%s)
exec 9>"$cache/lock"
flock 9
[ -f "$base" ] || make_base
exec 9>&-
base_made=$(($(date +%s) - flow_start))

flow_start=$(date +%s)
tar -C "$root" --numeric-owner -xzf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for dir in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$dir"
  mount --bind "/$dir" "$root/$dir"
  mounted+=("$root/$dir")
done
git bundle create "$root/tmp/project1.bundle" HEAD >"$logs/bundle.log" 2>&1 ||
  { cat "$logs/bundle.log" >&2; fail "cannot bundle the commit under test"; }
unpacked=$(($(date +%s) - flow_start))
took "base" "$base_made"
took "unpack" "$unpacked"

# Runs the shell commands $3 in the root as its root user, in a login's environment without a
# display or a session bus, on the CPUs PROJECT1_FRESH_CPUS names, for at most $2 minutes; the
# flow is named $1 and timed. They have apt_get_waiting, so that their apt-get waits for a held
# lock as ensure_packages does. Their output goes through, and to $logs/$1.log. Fails when a
# process of the flow is left in the root.
in_root() {
  local name=$1 minutes=$2 commands=$3 status=0 started left
  local cpus=()
  [ -z "${PROJECT1_FRESH_CPUS:-}" ] || cpus=(taskset -c "$PROJECT1_FRESH_CPUS")
  echo "=== fresh-machine: $name, on $("${cpus[@]}" nproc) CPUs"
  started=$(date +%s)
  (
    timeout -k 30 "${minutes}m" "${cpus[@]}" chroot "$root" /usr/bin/env -i HOME=/root \
      TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "set -euo pipefail; $(declare -f apt_get_waiting); $commands" </dev/null 2>&1 |
      tee "$logs/$name.log"
  ) &
  flow_pid=$!
  wait "$flow_pid" || status=$?
  flow_pid=""
  took "$name" "$(($(date +%s) - started))"
  [ "$status" -eq 0 ] || fail "$name failed with exit status $status"
  left=$(processes_in_root)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086  # one pid a word
    ps -o pid,ppid,args -p "$(echo $left | tr ' ' ,)" >&2 || true
    fail "$name left these processes running in the root"
  fi
}

in_root git 10 "
  apt_get_waiting apt-get update -qq
  apt_get_waiting env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git >/dev/null
  git -c advice.detachedHead=false clone -q /tmp/project1.bundle /root/project1
  test \"\$(git -C /root/project1 rev-parse HEAD)\" = $commit"

in_root run 30 "
  cd /root/project1
  ./run
  identify build/screenshot.png"

in_root install 5 "
  cd /root/project1
  prefix=\$(mktemp -d)
  cmake --install build --prefix \"\$prefix\"
  test -x \"\$prefix/lib/project1/Project1\"
  test -f \"\$prefix/lib/project1/D3d8.dll\"
  link=\$(readlink \"\$prefix/bin/Project1\")
  case \"\$link\" in /*) echo \"bin/Project1 links to \$link, not relatively\" >&2; exit 1 ;; esac
  test \"\$(readlink -f \"\$prefix/bin/Project1\")\" = \"\$prefix/lib/project1/Project1\"
  rm -rf \"\$prefix\""

in_root package 15 "
  cd /root/project1/build
  cpack -G DEB
  apt_get_waiting env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./project1_*.deb \
    >/dev/null
  test -x /usr/bin/Project1
  cd /root/project1
  . scripts/virtual-display.sh
  work=\$(mktemp -d)
  xvfb_pid='' bus_pid='' program_pid=''
  end() {
    local pid
    for pid in \$program_pid \$bus_pid \$xvfb_pid; do kill \"\$pid\" 2>/dev/null || true; done
    wait
    rm -rf \"\$work\"
  }
  trap end EXIT
  start_virtual_display \"\$work\"
  start_session_bus \"\$work\"
  /usr/bin/Project1 >\"\$work/program.log\" 2>&1 &
  program_pid=\$!
  if ! window=\$(window_of \"\$program_pid\"); then
    echo 'the installed program showed no rate in its title:' >&2
    cat \"\$work/program.log\" >&2
    exit 1
  fi
  echo \"/usr/bin/Project1 shows: \$(xdotool getwindowname \"\$window\")\"
  end
  trap - EXIT
  apt_get_waiting env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq project1 >/dev/null
  test ! -e /usr/bin/Project1"

in_root test 75 "
  cd /root/project1
  ./test"

in_root e2e 30 "
  cd /root/project1
  ctest --test-dir build -L e2e --output-on-failure
  build/tests/e2e/e2e_tests --gtest_filter='*Minimized*'"

in_root user 30 "
  apt_get_waiting env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends dbus-x11 >/dev/null
  cd /root/project1
  locale -a >/tmp/locales-before
  # The user reaches the clone in root's home, but cannot list that home.
  chmod o+x /root
  mkdir -p /home/nobody
  chown -R 65534:65534 build build-asan /home/nobody
  for folder in build build-asan; do
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      /usr/bin/env -i HOME=/home/nobody TERM=\"\$TERM\" PATH=\"\$PATH\" \
      ctest --test-dir \"\$folder\" --output-on-failure -j \"\$(nproc)\"
  done
  locale -a >/tmp/locales-after
  diff -u /tmp/locales-before /tmp/locales-after ||
    { echo 'the suite changed the locales of the system' >&2; exit 1; }
  if [ -n \"\$(ls -A /home/nobody)\" ]; then
    echo 'the suite wrote into the home folder:' >&2
    find /home/nobody -mindepth 1 >&2
    exit 1
  fi"

total=$(($(date +%s) - start_time))
echo
echo "=== fresh-machine: every flow passed on a fresh Debian 12 root in $(duration "$total"):"
printf '  %s\n' "${timings[@]}"
cpus_used=$(nproc)
[ -z "${PROJECT1_FRESH_CPUS:-}" ] || cpus_used=$(taskset -c "$PROJECT1_FRESH_CPUS" nproc)
echo "  on $cpus_used of this machine's $(nproc --all) CPUs, commit $commit"
# What ctest said at the end of each of its runs in the root, ./test's and the user's, so that
# the output ends as the suite's does.
echo "=== fresh-machine: the suite's results in the fresh root (./test, then as nobody):"
cat "$logs/test.log" "$logs/user.log" |
  awk '/% tests passed, [0-9]+ tests failed out of/ { keep = 1 } keep { print }
       /^Total Test time/ { keep = 0 }'
