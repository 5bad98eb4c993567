#!/usr/bin/env bash
# Start-up time and peak memory of the tester next to CuteCom, a Qt serial
# terminal, on the same virtual display in the same run.
#
# Start-up: from just before exec to the MapNotify of the program's top-level
# window (for the tester that window is shown already identified, because the
# first connect runs before it is shown). Peak memory: VmHWM one second later.
#
#   bash bench/startup/startup.sh [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
runs=${1:-15}
"$root/scripts/deps.sh" cutecom libx11-dev xvfb
SKARVEL_BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
gcc -O2 -o "$work/xmapwait" "$root/bench/startup/xmapwait.c" -lX11

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME" "$work/cwd"
"$build/tools/skarvel-sim" --com 2 >/dev/null &
sim=$!
for _ in $(seq 50); do [[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] && break; sleep 0.1; done

# One run of a program: prints "seconds kB".
measure() {
  local title=$1; shift
  local t0 pid secs hwm
  t0=$("$work/xmapwait" --now)
  (cd "$work/cwd" && exec "$@") >/dev/null 2>&1 &
  pid=$!
  secs=$("$work/xmapwait" "$title" "$t0" 20) || secs=nan
  sleep 1
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$secs $hwm"
}

# Warm both once (page cache, font cache), then alternate.
measure "Skarvel2 Tester V1" "$build/app/skarvel" >/dev/null
measure CuteCom cutecom >/dev/null
: >"$work/skarvel.txt"; : >"$work/cutecom.txt"
for _ in $(seq "$runs"); do
  measure "Skarvel2 Tester V1" "$build/app/skarvel" >>"$work/skarvel.txt"
  measure CuteCom cutecom >>"$work/cutecom.txt"
done
kill "$sim"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
s_t=$(cut -d' ' -f1 "$work/skarvel.txt" | median); c_t=$(cut -d' ' -f1 "$work/cutecom.txt" | median)
s_m=$(cut -d' ' -f2 "$work/skarvel.txt" | median); c_m=$(cut -d' ' -f2 "$work/cutecom.txt" | median)
echo "runs: $runs each, alternating, Xvfb $display, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
awk -v st="$s_t" -v ct="$c_t" -v sm="$s_m" -v cm="$c_m" 'BEGIN {
  printf "%-34s %10s %10s %8s\n", "", "skarvel", "CuteCom", "ratio"
  printf "%-34s %9.1f  %9.1f  %7.2fx faster\n", "start to window shown (ms, median)", st*1000, ct*1000, ct/st
  printf "%-34s %9.1f  %9.1f  %7.2f of CuteCom\n", "peak RSS (MB, median of VmHWM)", sm/1024, cm/1024, sm/cm
}'
