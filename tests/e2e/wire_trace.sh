#!/usr/bin/env bash
# The wire trace against what the simulated programmer saw: the window with
# QT_LOGGING_RULES="skarvel.wire.debug=true" (identify, "ICSP", "Ende") and
# skarvel-link --trace (identify and "5 V an"; then a silent programmer).
#
#   wire_trace.sh SKARVEL SKARVEL_SIM SKARVEL_LINK
#
# Checks, for each run: the bytes the trace says were written are the bytes
# the programmer received, in order; the bytes it says were read are the
# programmer's answer; every byte written is followed by its 2 ms pause; the
# trace opens COM2 on the programmer's device with its lock file, reads the
# line back as 19200 8N1, closes the port at the end, and its times never
# run backwards. Without the rule and without --trace nothing is traced.
set -euo pipefail
skarvel=$1 sim=$2 link=$3
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool

# The trace's records in a log, without the category's mark.
records() { sed -n 's/^skarvel\.wire: //p' "$1"; }
# Each record's event, without its time.
events() { records "$1" | sed -E 's/^ *[0-9]+\.[0-9]{3} ms  //'; }
written() { events "$1" | sed -n 's/^write 0x\([0-9a-f][0-9a-f]\)$/\1/p'; }
read_back() { events "$1" | sed -n 's/^read 0x\([0-9a-f][0-9a-f]\)$/\1/p'; }
# The bytes the programmer answered, one hex value per line.
answered() { sed -n 's/.* answered //p' "$tmp/sim.log" | tr ' ' '\n' | sed -n 's/^0x//p'; }

# Checks one traced run; $2 is the number of bytes the programmer had
# received before it, $3 the answers before it.
check_trace() {
  local log=$1 before=$2 answers_before=$3 name=$4
  extra_log=$log
  local device lockfile
  device=$(sed -n 's/^COM2 is \(.*\) (link .*/\1/p' "$tmp/sim.log")
  lockfile=/run/lock/LCK..${device#/dev/}
  lockfile=${lockfile//pts\//pts_}
  records "$log" | head -n 30
  [[ $(records "$log" | wc -l) -gt 0 ]] || fail "$name: no trace records"

  local first last
  first=$(events "$log" | head -n1)
  last=$(events "$log" | tail -n1)
  # The lock folder may take no file where /run/lock cannot be written.
  [[ $first == "open COM2 = $device, lock file $lockfile" || ( ! -w /run/lock && $first == "open COM2 = $device, lock file none" ) ]] \
    || fail "$name: the trace begins \"$first\", expected the open of COM2 = $device with $lockfile"
  [[ $(records "$log" | head -n1) == "     0.000 ms  open "* ]] || fail "$name: the open is not at 0.000 ms"
  [[ $last == "close COM2 = $device, lock file "* ]] || fail "$name: the trace ends \"$last\", expected the close"
  events "$log" | grep -qx 'line 19200 8N1, RTS/CTS off, XON/XOFF off' || fail "$name: no line read back as 19200 8N1"
  # A pseudo-terminal has no modem lines to read back, and says so.
  events "$log" | grep -qx 'DTR, RTS: the line has no modem lines' || fail "$name: no modem line record"

  local want got
  want=$(received | tail -n +$((before + 1)) | tr '\n' ' ')
  got=$(written "$log" | tr '\n' ' ')
  [[ -n $got && $got == "$want" ]] || fail "$name: the trace wrote \"$got\", the programmer received \"$want\""
  want=$(answered | tail -n +$((answers_before + 1)) | tr '\n' ' ')
  got=$(read_back "$log" | tr '\n' ' ')
  [[ -n $got && $got == "$want" ]] || fail "$name: the trace read \"$got\", the programmer answered \"$want\""
  # Every write is followed by its pause.
  events "$log" | awk '
    prev ~ /^write / && $0 != "pause 2 ms" { print "after \"" prev "\" came \"" $0 "\""; bad = 1 }
    { prev = $0 } END { exit bad }' || fail "$name: a write without its 2 ms pause"
  records "$log" | awk '{ if ($1 + 0 < t) { print "time runs back at: " $0; bad = 1 } t = $1 + 0 } END { exit bad }' \
    || fail "$name: the times run backwards"
  extra_log=
  echo "$name: the trace matches what the programmer received and answered"
}

start_xvfb
start_sim "$sim"
sim_pid=${pids[-1]}

# The window, with the category switched on the Qt way.
start_tester 100 env QT_LOGGING_RULES="skarvel.wire.debug=true" "$skarvel"
wait_for_bytes 1
click "${ICSP[@]}"
wait_for_bytes 4
end_tester 100
check_trace "$tmp/skarvel.log" 0 0 "window"

# skarvel-link --trace, against the same programmer.
before=$(received | wc -l) answers=$(answered | wc -l)
"$link" --com 2 --trace "5 V an" >"$tmp/link.out" 2>"$tmp/link.err" || fail "skarvel-link failed: $(cat "$tmp/link.err")"
wait_for_bytes $((before + 2))
check_trace "$tmp/link.err" "$before" "$answers" "skarvel-link --trace"
events "$tmp/link.err" | grep -qx 'pause 100 ms' || fail "skarvel-link --trace: no 100 ms pause after \"5 V an\""
[[ $(grep -c 'skarvel.wire' "$tmp/link.out" || true) == 0 ]] || fail "skarvel-link --trace wrote trace records to standard output"

# Off unless asked for.
before=$(received | wc -l)
"$link" --com 2 "5 V aus" >"$tmp/quiet.out" 2>&1 || fail "skarvel-link failed: $(cat "$tmp/quiet.out")"
wait_for_bytes $((before + 2))
! grep -q 'skarvel.wire' "$tmp/quiet.out" || fail "skarvel-link traced without --trace"

# A silent programmer: the identify byte goes out, six reads time out with a
# 1 ms pause after each but the first, and the port is closed again.
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
start_sim "$sim" --silent
rc=0
"$link" --com 2 --trace >"$tmp/silent.out" 2>"$tmp/silent.err" || rc=$?
[[ $rc == 1 ]] || fail "skarvel-link ended with $rc against a silent programmer: $(cat "$tmp/silent.err")"
records "$tmp/silent.err"
got=$(events "$tmp/silent.err" | sed -n '/^write 0x01$/,$p' | sed -E 's/ = .*//' | tr '\n' '|')
want="write 0x01|pause 2 ms|read timed out|read timed out|pause 1 ms|read timed out|pause 1 ms|read timed out|pause 1 ms|read timed out|pause 1 ms|read timed out|pause 1 ms|close COM2|"
[[ $got == "$want" ]] || fail "the silent programmer's trace: $got; expected $want"
echo "PASS"
