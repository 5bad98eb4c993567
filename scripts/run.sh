#!/usr/bin/env bash
# Builds the tester and starts it.
#
# With no programmer bound to COM2 (no port link, and /dev/ttyS1 is no working
# UART) the simulated programmer is started on a pseudo-terminal bound as COM2
# first, so the tester finds a device either way; it ends with the tester.
# With no display at all the tester runs on a virtual X display for a moment,
# leaves a screenshot in the build folder and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
# Only the two programs started here, without the tests (which need packages
# of their own; the test script switches them on again in the same folder).
# The test script builds with warnings as errors; starting the tester must
# not depend on a compiler that warns about something new.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DSKARVEL_WERROR=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target skarvel skarvel-sim

skarvel=$build/app/skarvel
sim=$build/tools/skarvel-sim
# The tester's port links, as it finds them: a relative XDG_CONFIG_HOME counts
# as unset (the XDG Base Directory rules), so ~/.config then.
config=${XDG_CONFIG_HOME:-}
[[ $config == /* ]] || config=$HOME/.config
link=$config/skarvel/ports/com2

com2_bound() {
  # A link whose device exists, or a serial driver that found a UART at ttyS1
  # (the 8250 driver lists ports without hardware as type 0).
  [[ -e $link ]] && return 0
  [[ ! -L $link && -r /sys/class/tty/ttyS1/type && $(cat /sys/class/tty/ttyS1/type) != 0 ]]
}

sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if com2_bound; then
  echo "COM2 is bound (${link} or /dev/ttyS1): the tester talks to the real programmer."
else
  echo "No programmer bound to COM2: starting the simulated programmer there (its log follows)."
  "$sim" --com 2 &
  sim_pid=$!
  for _ in $(seq 50); do
    [[ -e $link ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "skarvel-sim ended before it bound COM2." >&2; exit 1; }
    sleep 0.1
  done
fi

# The tester keeps its settings file Skarvel.cfg in its working folder: a
# folder of the build, so that the checkout stays clean.
work=$build/run
mkdir -p "$work"
cd "$work"
echo "Working folder (holds Skarvel.cfg): $work"
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  "$skarvel"
  exit
fi

shot=$build/skarvel-screenshot.png
echo "There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set)."
echo "Running the tester on a virtual X display instead, for a screenshot."
# The window's client area sits at screen (259, 105); "Ende" is the last tool
# button, 25 x 23 at (434, 2) in it, so its middle is at (705, 118).
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  skarvel=$1 shot=$2
  "$skarvel" & pid=$!
  for _ in $(seq 100); do
    xdotool search --name "^Skarvel2 Tester V1$" >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 2
  import -window root "$shot"
  echo "Screenshot of the tester: $shot"
  xdotool mousemove 705 118 click 1
  for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then kill $pid; fi
  wait $pid 2>/dev/null || true
' bash "$skarvel" "$shot"
