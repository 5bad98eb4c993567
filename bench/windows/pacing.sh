#!/usr/bin/env bash
# The Windows programs' pacing and start-up under Wine, beside the Linux
# programs', as the simulated programmer receives them: a figure to read,
# not a test (it depends on the machine and its load).
#
#   pacing.sh WINDOWS_BIN LINUX_BUILD [COMMANDS] [STARTS]
#
# WINDOWS_BIN is a folder of Windows programs with their DLLs
# (build-windows/bin), LINUX_BUILD a Linux build folder (build/): its
# skarvel-sim is the programmer for both, its skarvel and skarvel-link the
# Linux side.
# - Pacing: skarvel-link sends COMMANDS chip selections (default 200, three
#   bytes each, every byte followed by its 2 ms pause) in one run; the gap
#   between two bytes as the simulator stamps them, median and 99th
#   percentile (nominal: the 2 ms pause and the byte's own time on the line,
#   0.52 ms at 19200 baud, which a pseudo-terminal does not take).
# - Start-up: from the start of the tester (skarvel.exe under Wine, the
#   prefix's wineserver already running; skarvel on Linux) to its identify
#   byte answered by the simulator, the median of STARTS starts (default 5),
#   on an Xvfb of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
[[ $# -ge 2 ]] || { echo "usage: pacing.sh WINDOWS_BIN LINUX_BUILD [COMMANDS] [STARTS]" >&2; exit 64; }
bin=$(realpath "$1") linux=$(realpath "$2") commands=${3:-200} starts=${4:-5}
sim=$linux/tools/skarvel-sim
for f in "$bin/skarvel.exe" "$bin/skarvel-link.exe" "$sim" "$linux/tools/skarvel-link" "$linux/app/skarvel"; do
  [[ -f $f ]] || { echo "pacing.sh: $f is missing" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "pacing.sh: Xvfb is missing (apt-get install xvfb)" >&2; exit 2; }
windows=$checkout/tests/windows
tmp=$(mktemp -d)
xvfb=
cleanup() {
  [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
  WINEPREFIX=$tmp/wineprefix wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export SKARVEL_WINEPREFIX=$tmp/wineprefix SKARVEL_HOST_SIM=$sim

# The gaps of a simulator log after its first two command bytes: count,
# median, 99th percentile and the longest.
gaps() {
  sed -nE 's/^ *[0-9.]+ ms +\+ *([0-9.]+) ms +0x.*/\1/p' "$1" | tail -n +3 | sort -n |
    awk '{ g[NR] = $1 } END {
      if (NR == 0) { print "no bytes"; exit 1 }
      m = g[int((NR + 1) / 2)]; i = int(NR * 0.99); if (i < NR * 0.99) i++
      printf "%d gaps: median %.2f ms, p99 %.2f ms, longest %.2f ms\n", NR, m, g[i], g[NR] }'
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.0f ms (%d starts, %.0f to %.0f ms)\n", v[int((NR + 1) / 2)], NR, v[1], v[NR] }'
}

list=()
for _ in $(seq "$commands"); do list+=(16F876); done

echo "== pacing: $commands chip selections in one skarvel-link run"
# Windows: the simulator behind COM5 of the prefix.
bash "$windows/with-sim.sh" --as 5 -- bash -c '
  bash "$1/wine-run.sh" "$2/skarvel-link.exe" --com 5 "${@:4}" >/dev/null
  sleep 0.5; cp "$SKARVEL_TEST_SIM_LOG" "$3"' bash "$windows" "$bin" "$tmp/windows-sim.log" "${list[@]}"
echo "skarvel-link.exe under Wine: $(gaps "$tmp/windows-sim.log")"
# Linux: the simulator binds COM5 in a config folder of the run's own.
XDG_CONFIG_HOME=$tmp/config "$sim" --com 5 >"$tmp/linux-sim.log" 2>&1 &
simpid=$!
for _ in $(seq 100); do grep -q '^COM5 is' "$tmp/linux-sim.log" && break; sleep 0.05; done
XDG_CONFIG_HOME=$tmp/config "$linux/tools/skarvel-link" --com 5 "${list[@]}" >/dev/null
sleep 0.5
kill "$simpid" 2>/dev/null || true
wait "$simpid" 2>/dev/null || true
echo "skarvel-link on Linux:       $(gaps "$tmp/linux-sim.log")"

echo "== start-up: from the start to the identify byte answered"
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
display=
for _ in $(seq 100); do
  display=$(timeout 0.1 head -n1 <&"$display_fd" 2>/dev/null || true)
  [[ -n $display ]] && break
done
[[ -n $display ]] || { echo "pacing.sh: Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$display
# Milliseconds from $1 (ns since the epoch) to the simulator's "answered".
answered_after() {
  local began=$1 log=$2
  for _ in $(seq 3000); do
    grep -q 'answered' "$log" 2>/dev/null && { echo $((($(date +%s%N) - began) / 1000000)); return 0; }
    sleep 0.005
  done
  echo "pacing.sh: no identify within 15 s" >&2
  return 1
}
export -f answered_after
for _ in $(seq "$starts"); do
  bash "$windows/with-sim.sh" --as 2 -- bash -c '
    source "$1/winelib.sh"; wine_prefix_ready "$SKARVEL_WINEPREFIX"
    mkdir -p "$3/run" && cd "$3/run"
    began=$(date +%s%N)
    wine "$2/skarvel.exe" </dev/null >/dev/null 2>&1 &
    pid=$!
    answered_after "$began" "$SKARVEL_TEST_SIM_LOG" >>"$3/windows-starts"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' bash "$windows" "$bin" "$tmp"
done
echo "skarvel.exe under Wine: $(median <"$tmp/windows-starts")"
for _ in $(seq "$starts"); do
  rm -rf "$tmp/config"
  XDG_CONFIG_HOME=$tmp/config "$sim" --com 2 >"$tmp/linux-sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 100); do grep -q '^COM2 is' "$tmp/linux-sim.log" && break; sleep 0.05; done
  mkdir -p "$tmp/run-linux"
  began=$(date +%s%N)
  (cd "$tmp/run-linux" && XDG_CONFIG_HOME=$tmp/config QT_QPA_PLATFORM=xcb exec "$linux/app/skarvel") >/dev/null 2>&1 &
  pid=$!
  answered_after "$began" "$tmp/linux-sim.log" >>"$tmp/linux-starts"
  kill "$pid" "$simpid" 2>/dev/null || true
  wait "$pid" "$simpid" 2>/dev/null || true
done
echo "skarvel on Linux:       $(median <"$tmp/linux-starts")"
