#!/usr/bin/env bash
# skarvel.exe under Wine at the end of the session, identified against the
# simulated programmer behind COM2: endsession.exe sends its window
# WM_QUERYENDSESSION and WM_ENDSESSION (TRUE, ENDSESSION_LOGOFF), as a
# logoff does, and ends the process with TerminateProcess the moment the
# second is answered, so that no destructor of the tester runs after that.
# Skarvel.cfg holds its byte all the same: it is written while WM_ENDSESSION
# is handled.
#
#   session_end_e2e.sh SKARVEL_EXE ENDSESSION_EXE SKARVEL_SIM
#
# An empty working folder gets a file of one byte 0; a file holding 0x2a
# holds it still. The tester agrees to the end, closes its port (its wire trace
# says so), and the programmer hears nothing more. Needs SKARVEL_WINEPREFIX.
set -euo pipefail
exe=$1 endsession=$2 sim=$3
source "$(dirname "$0")/e2elib.sh"

[[ -f $endsession ]] || fail "no endsession.exe at \"$endsession\""
e2e_begin
e2e_sim 2 "$sim"
e2e_map 2="$sim_device"
extra_log=$tmp/skarvel.log

# $1: the byte before (none, or hex); $2: the byte after.
session_end_run() {
  local before=$1 after=$2
  launch_identified "$exe" "$before"
  local report rc=0
  report=$(wine_detached_out wine "$endsession" "$MAIN_TITLE") || rc=$?
  echo "$report" | sed 's/^/  endsession: /'
  [[ $rc == 0 ]] || fail "endsession.exe ended with status $rc (before: $before)"
  grep -qx "WM_QUERYENDSESSION: answered 1" <<<"$report" ||
    fail "the tester's window did not agree to the end of the session"
  await_end 100
  expect_cfg "$after"
  # Nothing of the tester runs after the answer: the record is the last words'.
  events | grep -q '^close COM2 ' || fail "the tester did not close its port while it was told"
  [[ $(received | wc -l) == $((bytes_before + 1)) ]] ||
    fail "after the session's end the programmer received: $(received | tr '\n' ' ')"
  echo "session end: Skarvel.cfg $before -> $after"
}

# A missing file shows whether the settings were written at all; a file
# that holds its byte, that the write leaves it whole.
session_end_run none 00
session_end_run 2a 2a
e2e_pass
