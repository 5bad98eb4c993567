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
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
source "$here/../e2e/lib.sh"
require_tools Xvfb xdotool import

readonly MAIN_TITLE="Skarvel2 Tester V1"
# The boxes' caption: the executable's name up to its first ".", the first
# letter as it is, the rest in lower case.
name=$(basename "$skarvel")
name=${name%%.*}
BOX_TITLE=${name:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${name:1}")
readonly BOX_TITLE

# As lib.sh's start_xvfb, with -noreset. Without it the server resets each
# time its last client leaves (every xdotool call is a client), and a tester
# that connects during such a reset is turned away: "could not connect to
# display". With two testers starting while xdotool looks, that happens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=:$(head -n1 "$tmp/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

start_sim "$sim"

# Both at once, each in a working folder of its own.
mkdir -p "$tmp/work1" "$tmp/work2"
(cd "$tmp/work1" && exec "$skarvel") >"$tmp/tester1.log" 2>&1 &
tester1=$!
(cd "$tmp/work2" && exec "$skarvel") >"$tmp/tester2.log" 2>&1 &
tester2=$!
pids+=($tester1 $tester2)

# The first visible window with exactly this name, or nothing.
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true; }
alive() { kill -0 "$1" 2>/dev/null; }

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
