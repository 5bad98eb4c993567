#!/usr/bin/env bash
# Runs a command with the Linux simulated programmer behind a COM name of a
# Wine prefix:
#
#   with-sim.sh [SKARVEL_SIM] [--as N] [skarvel-sim options] -- COMMAND [ARG...]
#
# Starts skarvel-sim (SKARVEL_SIM, or $SKARVEL_HOST_SIM) with the options
# given, on a pseudo-terminal that the prefix $SKARVEL_WINEPREFIX maps as COMn
# (n = 5 unless --as says otherwise), and runs COMMAND with
#   SKARVEL_TEST_COM=COMn            the simulated programmer's line
#   SKARVEL_TEST_MISSING_COM=COMm    a COM name with nothing behind it
#   SKARVEL_TEST_SIM_LOG=FILE        what the simulator printed so far
# in its environment. Exits with COMMAND's status; when that is not 0, the
# simulator's log follows. Mapping a COM name restarts the prefix's
# wineserver, which ends every program of the prefix: the prefix is this
# script's alone while it runs (a lock beside it), and is best one that no
# test but these uses.
#
#   with-sim.sh -- bash wine-run.sh serialport_test.exe
#   with-sim.sh --silent -- bash wine-run.sh serialport_test.exe --gtest_filter=...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/winelib.sh"

usage() {
  echo "usage: with-sim.sh [SKARVEL_SIM] [--as N] [skarvel-sim options] -- COMMAND [ARG...]" >&2
  exit 64
}
sim=${SKARVEL_HOST_SIM:-}
if [[ $# -gt 0 && $1 != -* ]]; then sim=$1; shift; fi
com=5
sim_args=()
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --as) [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage; com=$2; shift 2 ;;
    *) sim_args+=("$1"); shift ;;
  esac
done
[[ $# -ge 2 && $1 == -- ]] || usage
shift
[[ -n $sim ]] || wine_die "no simulator: give its path or set SKARVEL_HOST_SIM (the Linux build's tools/skarvel-sim)"
[[ -x $sim ]] || wine_die "no simulator at $sim (build skarvel-sim in a Linux build folder)"
[[ -n ${SKARVEL_WINEPREFIX:-} ]] || wine_die "set SKARVEL_WINEPREFIX to the Wine prefix (one of its own: its wineserver restarts)"

# Held until the end: no other run maps, or restarts, this prefix meanwhile.
wine_serial_prefix "$SKARVEL_WINEPREFIX"

tmp=$(mktemp -d)
sim_pid=
mapped=
finish() {
  local rc=$?
  set +e
  [[ -n $sim_pid ]] && { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; }
  wine_release_ttys
  # A name mapped to nothing would still open: it goes, with the programs
  # the command left in the prefix.
  [[ -n $mapped ]] && wine_com_forget "$com"
  if [[ $rc != 0 ]]; then
    echo "--- skarvel-sim ${sim_args[*]}" >&2
    cat "$tmp/sim.log" >&2
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap finish EXIT
trap 'exit 143' TERM INT

# Its COM link lies in a config folder of its own; Wine is told the device.
XDG_CONFIG_HOME=$tmp/config "$sim" "${sim_args[@]}" </dev/null >"$tmp/sim.log" 2>&1 &
sim_pid=$!
device=
for _ in $(seq 100); do
  device=$(sed -nE '1s/^COM[0-9]+ is (\/dev\/\S+) .*/\1/p' "$tmp/sim.log")
  [[ -n $device ]] && break
  kill -0 "$sim_pid" 2>/dev/null || wine_die "skarvel-sim ended at start: $(cat "$tmp/sim.log")"
  sleep 0.05
done
[[ -n $device ]] || wine_die "skarvel-sim named no pseudo-terminal: $(cat "$tmp/sim.log")"
wine_hold_tty "$device"

wine_free_com 9
[[ $wine_free_com != "$com" ]] || wine_free_com $((com + 1))
missing=$wine_free_com
mapped=1
wine_com_map "$com=$device" "$missing="

export SKARVEL_WINEPREFIX=$WINEPREFIX
export SKARVEL_TEST_COM=COM$com SKARVEL_TEST_MISSING_COM=COM$missing SKARVEL_TEST_SIM_LOG=$tmp/sim.log
rc=0
"$@" </dev/null {wine_serial_lock}>&- || rc=$?
wine_check_server_tty
exit "$rc"
