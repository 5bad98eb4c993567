#!/usr/bin/env bash
# Start-up time and peak memory of the tester against its floor, Qt 6 itself:
# skarvel-floor, a window with the tester's kinds of widgets and no logic
# (bench/startup/floor.cpp). CuteCom, a Qt serial terminal, runs beside them.
# All three alternate on the same virtual display in the same run, the rounds
# going through the six orders of the three in turn, so that each program
# follows each other one as often: a program started right after CuteCom has
# ended comes up some 8 ms later than after the floor or the tester, and
# turning one order round put the tester after CuteCom in two rounds of three
# and the floor in one. The figures are medians, and the tester's and
# CuteCom's are given as ratios to the floor of the same run, because the
# absolute figures move with the machine and its load.
#
# Start-up: from just before exec to the MapNotify of the program's top-level
# window (for the tester that window is shown already identified, because the
# first connect runs before it is shown). Peak memory: VmHWM one second later.
#
#   bash bench/startup/startup.sh [runs]     (runs >= 25, default 25)
#
# Exit status 0 when the tester is within 1.1x of the floor in time and
# 1.05x in memory, 1 when not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
runs=${1:-25}
[[ $runs -ge 25 ]] || { echo "startup.sh: take at least 25 runs; a median of fewer moves by about 10 % from run to run" >&2; exit 2; }
stage_packages=(cutecom)
source "$root/bench/startup/stage.sh"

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

names=(skarvel floor cutecom)
titles=("Skarvel2 Tester V1" "Skarvel2 Floor" CuteCom)
commands=("$build/app/skarvel" "$build/bench/skarvel-floor" cutecom)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Warm each once (page cache, font cache), then alternate.
for i in 0 1 2; do measure "${titles[$i]}" "${commands[$i]}" >/dev/null; : >"$work/${names[$i]}.txt"; done
orders=("0 1 2" "0 2 1" "1 0 2" "1 2 0" "2 0 1" "2 1 0")
for round in $(seq "$runs"); do
  for i in ${orders[$(( (round - 1) % 6 ))]}; do
    measure "${titles[$i]}" "${commands[$i]}" >>"$work/${names[$i]}.txt"
  done
done
kill "$sim"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for n in "${names[@]}"; do
  declare "${n}_t=$(cut -d' ' -f1 "$work/$n.txt" | median)"
  declare "${n}_m=$(cut -d' ' -f2 "$work/$n.txt" | median)"
done
echo "runs: $runs of each, alternating, Xvfb $DISPLAY, $(nproc) cores, load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v st="$skarvel_t" -v ft="$floor_t" -v ct="$cutecom_t" -v sm="$skarvel_m" -v fm="$floor_m" -v cm="$cutecom_m" 'BEGIN {
  printf "%-34s %9s %9s %9s   %-9s %-9s\n", "median", "skarvel", "floor", "CuteCom", "skarvel", "CuteCom"
  printf "%-34s %9.1f %9.1f %9.1f   %6.2fx   %6.2fx of the floor\n", "start to window shown (ms)", st*1000, ft*1000, ct*1000, st/ft, ct/ft
  printf "%-34s %9.1f %9.1f %9.1f   %6.2fx   %6.2fx of the floor\n", "peak RSS (MB, VmHWM)", sm/1024, fm/1024, cm/1024, sm/fm, cm/fm
  time_ok = st / ft <= 1.1; mem_ok = sm / fm <= 1.05
  printf "goal: the tester within 1.1x of the floor in time: %s; within 1.05x in memory: %s\n", time_ok ? "PASS" : "MISS", mem_ok ? "PASS" : "MISS"
  exit !(time_ok && mem_ok)
}'
