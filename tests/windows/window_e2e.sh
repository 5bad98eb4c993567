#!/usr/bin/env bash
# skarvel.exe under Wine on a virtual X display against the Linux simulated
# programmer behind COM2: start, identify, every command button, "Ende".
#
#   window_e2e.sh SKARVEL_EXE SKARVEL_SIM ARTIFACT_DIR
#
# Checks that the window comes up identified (the programmer received the
# identify byte before the window was shown, answered 0x23 0x02, and the
# wire trace read both bytes), that each command button sends its bytes and
# nothing else, with the pauses of a chip selection, that the trace wrote
# exactly what the programmer received, each write followed by its pause,
# and that "Ende" ends the program with status 0 and leaves a settings
# file's byte (0x2a) as it was. Leaves a screenshot of the identified
# window in ARTIFACT_DIR. Needs SKARVEL_WINEPREFIX (e2elib.sh).
set -euo pipefail
exe=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/e2elib.sh"

e2e_begin
e2e_sim 2 "$sim"
e2e_map 2="$sim_device"
mkdir -p "$tmp/work"
printf '\x2a' >"$tmp/work/Skarvel.cfg"
e2e_launch "$exe"
await_tester

# Identified before the window was shown: the window waited for the answer.
[[ $(received | tr '\n' ' ') == "01 " ]] || fail "before any click the programmer received: $(received | tr '\n' ' ')"
grep -q 'answered 0x23 0x02' "$tmp/sim.log" || fail "the programmer did not answer the identify byte"
extra_log=$tmp/skarvel.log
[[ $(read_back | tr '\n' ' ') == "23 02 " ]] || fail "the trace read \"$(read_back | tr '\n' ' ')\", expected 23 02"
shot identified

# Each command, one after the other: its bytes, then the next.
count=1
for command in "${COMMANDS[@]}"; do
  want=${COMMAND_BYTES[$command]}
  n=$(wc -w <<<"$want")
  click_control "$command"
  count=$((count + n))
  wait_for_bytes "$count"
  got=$(received | tail -n "$n" | tr '\n' ' ')
  [[ $got == "$want " ]] || fail "\"$command\" sent $got, expected $want"
  # A chip selection's second and third bytes each follow a 2 ms pause; the
  # programmer sees at least most of it (a missing pause shows as a few
  # hundredths of a millisecond). Its timing is the benchmark's to measure.
  if [[ $n == 3 ]]; then
    tail_gaps=$(grep -E '^ *[0-9.]+ ms +\+' "$tmp/sim.log" | tail -n 2 | sed -E 's/^ *[0-9.]+ ms +\+ *([0-9.]+) ms.*/\1/')
    for gap in $tail_gaps; do
      awk -v g="$gap" 'BEGIN { exit !(g >= 1.5) }' || fail "\"$command\": a gap of $gap ms within the selection, expected the 2 ms pause"
    done
    echo "$command: $want, gaps $(tr '\n' ' ' <<<"$tail_gaps")ms"
  else
    echo "$command: $want"
  fi
done
got=$(received | tr '\n' ' ')
[[ $got == "01 02 00 00 02 01 00 02 27 00 02 23 00 0d 0e 04 05 " ]] || fail "the programmer received: $got"

click_control Ende
await_end 100
[[ $status == 0 ]] || fail "skarvel.exe ended with status $status after \"Ende\""
expect_cfg 2a

# The trace against the programmer's log.
[[ $(written | tr '\n' ' ') == "$got" ]] || fail "the trace wrote \"$(written | tr '\n' ' ')\", the programmer received \"$got\""
events | awk '
  prev ~ /^write / && $0 != "pause 2 ms" { print "after \"" prev "\" came \"" $0 "\""; bad = 1 }
  { prev = $0 } END { exit bad }' || fail "a write without its 2 ms pause in the trace"
e2e_pass
