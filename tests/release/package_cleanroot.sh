#!/usr/bin/env bash
# The Debian package installed where nothing of the build is: a minimal root
# of the release this machine runs (scripts/debian-root.sh, mmdebstrap
# --variant=apt, from the package source that apt here uses), the package
# installed there with apt-get, the simulated programmer and the tester
# started in it on a virtual display, then the package purged.
#
# The root is of this machine's release because the package is built for it:
# dpkg-shlibdeps reads Depends off the libraries the build linked against,
# and their package names change from one release to the next (Debian 13
# renamed many libraries for the 64-bit time_t, libqt6core6 became
# libqt6core6t64). A package built on Debian 12 does not install on 13, nor
# the other way round; each release gets the package built on it.
#
#   package_cleanroot.sh BUILD_DIR
#
# Checks that apt-get finds every dependency; that the tester identifies the
# programmer (the wire trace reads its two version bytes and keeps the port),
# sends "ICSP" and, ended by SIGTERM as at logout, writes Skarvel.cfg; that
# started from its menu entry as a desktop does (gio launch, from the home
# folder) it keeps Skarvel.cfg in ~/.local/state/skarvel (or under an
# absolute XDG_STATE_HOME, or in the home folder when that cannot be made)
# and leaves nothing else in the home folder; and
# that after the purge none of the files dpkg -L listed is left. Needs root
# (mmdebstrap, chroot, mounts) and the package source; fails, never skips,
# without them.
set -euo pipefail
build=$1
source "$(dirname "$0")/../e2e/lib.sh"
[[ $(id -u) == 0 ]] || fail "making and entering a root needs root"
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
for tool in mmdebstrap cpack apt-config unshare chroot mount; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/deps.sh mmdebstrap mount installs what the test script needs)"
done
began=$(date +%s)
took() { echo "$(( $(date +%s) - $1 )) s"; }

deb=$(bash "$scripts/deb.sh" "$build" "$tmp/pkg" 2>"$tmp/cpack.log") \
  || { cat "$tmp/cpack.log"; fail "making the package failed"; }
echo "package: $(basename "$deb")"

# xvfb, xauth, xdotool and libglib2.0-bin (gio, which starts the menu entry
# as a desktop does) are the test's, not the package's. debian-root.sh
# leaves the package lists in the root, so that apt-get there resolves the
# package's dependencies from the same source without fetching them again.
release=$(bash "$scripts/debian-root.sh" --host-release) || fail "this machine's release is unknown"
root=$tmp/root
step=$(date +%s)
bash "$scripts/debian-root.sh" "$release" "$root" --include=xvfb,xauth,xdotool,libglib2.0-bin \
  || fail "no clean $release root"
echo "$release root made: $(took "$step")"
cp "$deb" "$root/tmp/"

cat >"$root/tmp/inside.sh" <<'INSIDE'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; for f in /tmp/sim.log /tmp/skarvel.log; do echo "--- $f" >&2; cat "$f" >&2 || true; done; exit 1; }
took() { echo "$(( $(date +%s) - $1 )) s"; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
cd /tmp

step=$(date +%s)
apt-get install -y ./skarvel_*.deb >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; fail "apt-get cannot install the package"; }
echo "installed with apt-get: $(took "$step")"
dpkg -L skarvel >/tmp/owned.txt

export HOME=/root XDG_CONFIG_HOME=/tmp/config
skarvel-sim --com 2 >/tmp/sim.log 2>&1 &
for _ in $(seq 100); do [[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] && break; sleep 0.1; done
[[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] || fail "skarvel-sim did not bind COM2"

Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>/tmp/display 2>/tmp/xvfb.log &
for _ in $(seq 100); do [[ -s /tmp/display ]] && break; sleep 0.1; done
[[ -s /tmp/display ]] || fail "Xvfb did not start: $(cat /tmp/xvfb.log)"
export DISPLAY=:$(head -n1 /tmp/display)

mkdir -p /tmp/work && cd /tmp/work
QT_LOGGING_RULES="skarvel.wire.debug=true" skarvel >/tmp/skarvel.log 2>&1 &
app=$!
window=
for _ in $(seq 200); do
  kill -0 $app 2>/dev/null || fail "skarvel ended at start"
  window=$(xdotool search --onlyvisible --name '^Skarvel2 Tester V1$' 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "no window named \"Skarvel2 Tester V1\""
trace=$(sed -n 's/^skarvel\.wire: *[0-9.]* ms  //p' /tmp/skarvel.log)
reads=$(echo "$trace" | sed -n 's/^read //p' | tr '\n' ' ')
[[ $reads == "0x23 0x02 " ]] || fail "the tester read \"$reads\", expected the version bytes 0x23 0x02"
! echo "$trace" | grep -q '^close ' || fail "the tester closed the port: no programmer found"
echo "identified: $(grep -c '^skarvel.wire' /tmp/skarvel.log) trace records"

received() { sed -nE 's/^ *[0-9.]+ ms +\+ *[0-9.]+ ms +0x([0-9a-f]{2}).*/\1/p' /tmp/sim.log | tr '\n' ' '; }
xdotool mousemove 323 217 click 1   # "ICSP"
for _ in $(seq 50); do [[ $(received) == "01 02 01 00 " ]] && break; sleep 0.1; done
[[ $(received) == "01 02 01 00 " ]] || fail "the programmer received: $(received)"

kill -TERM $app
rc=0
wait $app || rc=$?
[[ $rc == 0 ]] || fail "skarvel ended with status $rc after SIGTERM"
[[ $(od -An -tx1 /tmp/work/Skarvel.cfg 2>/dev/null | tr -d ' \n') == 00 ]] || fail "no Skarvel.cfg holding one byte 00 after the end"
echo "ended by SIGTERM, Skarvel.cfg written"

# Started from its menu entry as a desktop starts it, from the home folder:
# the tester works in a folder of its own, and the home folder gets nothing
# else. The listing is taken after the run above, which made the caches
# that any Qt program makes.
home_files() { (cd "$HOME" && find . -mindepth 1 | sort); }
menu_start() {
  local state=$1 want=$2 window= pid= rc=0
  home_files >/tmp/home-before.txt
  (cd "$HOME" && env ${state:+XDG_STATE_HOME=$state} gio launch /usr/share/applications/skarvel.desktop) \
    >/tmp/skarvel.log 2>&1 || fail "gio launch failed"
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^Skarvel2 Tester V1$' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || fail "the menu entry started no window (XDG_STATE_HOME=${state:-unset})"
  pid=$(xdotool getwindowpid "$window")
  [[ $(readlink "/proc/$pid/cwd") == "$(dirname "$want")" ]] ||
    fail "started from the menu (XDG_STATE_HOME=${state:-unset}), the tester works in $(readlink "/proc/$pid/cwd"), expected $(dirname "$want")"
  kill -TERM "$pid"
  # gio has left it to this shell, the root's first process: ended, it may
  # stay a zombie until this shell reaps it.
  running() { [[ -e /proc/$1 ]] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
  for _ in $(seq 100); do running "$pid" || break; sleep 0.1; done
  ! running "$pid" || fail "the tester started from the menu did not end on SIGTERM"
  [[ $(od -An -tx1 "$want" 2>/dev/null | tr -d ' \n') == 00 ]] ||
    fail "started from the menu (XDG_STATE_HOME=${state:-unset}): no $want holding one byte 00"
  home_files >/tmp/home-after.txt
  new=$(comm -13 /tmp/home-before.txt /tmp/home-after.txt | paste -sd' ')
  echo "menu start, XDG_STATE_HOME=${state:-unset}: Skarvel.cfg in $(dirname "$want"); new in the home folder: ${new:-nothing}"
}
# A desktop session has its runtime folder: without one, a GLib program
# falls back on ~/.cache, which showed up as new in the home folder. And a
# desktop's launcher has run before: whatever gio itself leaves in the home
# folder on its first run is there before the listing, as on any desktop
# (it left nothing here, on Debian 12).
export XDG_RUNTIME_DIR=/tmp/runtime
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
printf '[Desktop Entry]\nType=Application\nName=Nothing\nExec=true\n' >/tmp/nothing.desktop
home_files >/tmp/home-before.txt
(cd "$HOME" && gio launch /tmp/nothing.desktop) >/tmp/gio.log 2>&1 || fail "gio launch failed: $(cat /tmp/gio.log)"
sleep 1
home_files >/tmp/home-after.txt
echo "gio's first launch made in the home folder: $(comm -13 /tmp/home-before.txt /tmp/home-after.txt | paste -sd' ')"
rm -rf "$HOME/.local/state/skarvel"
menu_start "" "$HOME/.local/state/skarvel/Skarvel.cfg"
created=$(comm -13 /tmp/home-before.txt /tmp/home-after.txt | grep -vxE '\./\.local|\./\.local/state|\./\.local/state/skarvel(/Skarvel\.cfg)?' || true)
[[ -z $created ]] || fail "started from the menu, the tester left in the home folder: $created"
[[ $(stat -c %a "$HOME/.local/state/skarvel") == 700 ]] || fail "$HOME/.local/state/skarvel is not of mode 0700"
# A relative XDG_STATE_HOME is no base folder: ~/.local/state again.
menu_start "relative/state" "$HOME/.local/state/skarvel/Skarvel.cfg"
[[ ! -e $HOME/relative ]] || fail "a relative XDG_STATE_HOME made $HOME/relative"
menu_start /tmp/state "/tmp/state/skarvel/Skarvel.cfg"
# A folder that cannot be made (its parent is a file): the home folder, as
# before there was a launcher.
: >/tmp/not-a-folder
menu_start /tmp/not-a-folder "$HOME/Skarvel.cfg"
rm -f "$HOME/Skarvel.cfg"

kill %1 %2 2>/dev/null || true
wait 2>/dev/null || true

apt-get purge -y skarvel >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "apt-get purge failed"; }
left=()
while read -r path; do
  [[ $path == /. ]] && continue
  if [[ -d $path && ! -L $path ]]; then
    # A folder that another package owns stays, as it should.
    dpkg -S "$path" >/dev/null 2>&1 || left+=("$path/")
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done </tmp/owned.txt
[[ ${#left[@]} == 0 ]] || fail "left after the purge: ${left[*]}"
# Purged: dpkg has forgotten it, or knows it as not installed (no config-files left).
status=$(dpkg-query -W -f='${Status}' skarvel 2>/dev/null || true)
[[ -z $status || $status == *" not-installed" ]] || fail "dpkg still has the package: $status"
echo "purged: none of the $(grep -cv '^/\.$' /tmp/owned.txt) paths dpkg -L listed is left"
INSIDE

# The root gets its own mounts and process tree: /proc, and a private
# instance of /dev/pts for the simulated programmer's pseudo-terminal. All of
# it, and every process left in it, goes when the shell in it ends.
step=$(date +%s)
unshare --mount --pid --fork --mount-proc="$root/proc" bash -c '
  set -e
  root=$1
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs tmpfs "$root/dev/shm"
  exec chroot "$root" bash /tmp/inside.sh
' bash "$root" || fail "the check inside the clean root failed"
echo "checked inside the root: $(took "$step")"
echo "PASS ($(took "$began") in all)"
