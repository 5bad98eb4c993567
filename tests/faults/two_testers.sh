#!/usr/bin/env bash
# Two testers started at once on one port: exactly one gets it.
#
#   two_testers.sh SKARVEL SKARVEL_SIM ARTIFACT_DIR
#
# Starts the real simulated programmer as COM2 and the real tester twice, in
# two working folders, on a virtual X display of its own. Expects: the
# programmer hears exactly one identify byte; one tester maps its main window
# "Skarvel2 Tester V1"; the other shows its error box (a window named after
# the application, "Skarvel") and no main window, as the box about the port
# comes before the window. Both are killed at the end. Leaves a screenshot of
# the display in ARTIFACT_DIR.
set -euo pipefail
skarvel=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/../e2e/lib.sh"
require_tools Xvfb xdotool import

# The boxes' caption: the executable's name up to its first ".", the first
# letter as it is, the rest in lower case.
name=$(basename "$skarvel")
name=${name%%.*}
BOX_TITLE=${name:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${name:1}")
readonly BOX_TITLE

# The display must not reset while the two start (start_xvfb's -noreset):
# every xdotool call below is a client that comes and goes.
start_xvfb
start_sim "$sim"

# Both at once, each in a working folder of its own.
mkdir -p "$tmp/work1" "$tmp/work2"
launch_tester "$tmp/work1" "$tmp/tester1.log" "$skarvel"
tester1=$app
launch_tester "$tmp/work2" "$tmp/tester2.log" "$skarvel"
tester2=$app

# Up to 60 s for both to settle, looking ten times a second: a main window
# and a box up, neither tester gone.
main= box=
for _ in $(seq 600); do
  alive $tester1 && alive $tester2 \
    || { extra_log=$tmp/tester1.log; alive $tester1 || fail "tester 1 ended: $(cat "$tmp/tester1.log")"
         extra_log=$tmp/tester2.log; fail "tester 2 ended: $(cat "$tmp/tester2.log")"; }
  main=$(visible_window "$MAIN_TITLE")
  box=$(visible_window "$BOX_TITLE")
  [[ -n $main && -n $box ]] && break
  sleep 0.1
done
[[ -n $main && -n $box ]] \
  || fail "expected a window \"$MAIN_TITLE\" and a box \"$BOX_TITLE\"; found main '$main', box '$box'"

winner=$(xdotool getwindowpid "$main")
loser=$(xdotool getwindowpid "$box")
if [[ $winner == "$tester1" && $loser == "$tester2" ]] || [[ $winner == "$tester2" && $loser == "$tester1" ]]; then
  echo "tester $winner has the port and its window; tester $loser shows its box"
else
  fail "window \"$MAIN_TITLE\" belongs to $winner, box \"$BOX_TITLE\" to $loser; the testers are $tester1 and $tester2"
fi
# The box comes before the window: the loser has no main window up, and the
# winner no box. (The first look proves that the query finds a window by
# owner and name together, so that the two empty answers mean something.)
[[ -n $(xdotool search --all --onlyvisible --pid "$winner" --name "^$MAIN_TITLE\$" 2>/dev/null) ]] \
  || fail "the query by owner and name does not find tester $winner's own window"
[[ -z $(xdotool search --all --onlyvisible --pid "$loser" --name "^$MAIN_TITLE\$" 2>/dev/null) ]] \
  || fail "tester $loser shows a main window next to its error box"
[[ -z $(xdotool search --all --onlyvisible --pid "$winner" --name "^$BOX_TITLE\$" 2>/dev/null) ]] \
  || fail "tester $winner shows an error box"

# The winner identified the programmer before its window came up, so its
# byte is in the log by now; the loser never got as far as sending one.
got=$(received | tr '\n' ' ')
[[ $got == "01 " ]] || fail "the programmer received: ${got:-nothing}; expected one identify byte 01"
grep -q "answered" "$tmp/sim.log" || fail "the programmer did not answer the identify byte"

mkdir -p "$artifacts"
import -window root "$artifacts/faults-two-testers.png"
echo "Screenshot: $artifacts/faults-two-testers.png"
echo "PASS"
