#!/usr/bin/env bash
# The real tester on a virtual X display against the real simulated
# programmer: start, identify, two clicks on command buttons, "Ende".
#
#   window_e2e.sh SKARVEL SKARVEL_SIM ARTIFACT_DIR
#
# Checks what the programmer received (identify, then "ICSP" and "5 V an"),
# that "Ende" ends the program, and that the settings file holds one byte 0.
# Leaves a screenshot of the identified window in ARTIFACT_DIR.
set -euo pipefail
skarvel=$1 sim=$2 artifacts=$3

for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is missing (bash scripts/deps.sh installs it)"; exit 77; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- simulator log" >&2; cat "$tmp/sim.log" >&2 || true; exit 1; }

# The window's client area is at screen (259, 105): the middle of a control at
# (x, y, w, h) in the window is at (259 + x + w/2, 105 + y + h/2).
click() { xdotool mousemove "$1" "$2" click 1; }
readonly ICSP=(323 217)      # Button2 at (24, 96), 81 x 33
readonly FIVE_V_ON=(547 169) # Button5 at (248, 48), 81 x 33
readonly ENDE=(705 118)      # ToolButton5 at (434, 2), 25 x 23

# Our own X server; -displayfd picks a free display number without races.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=:$(head -n1 "$tmp/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

export XDG_CONFIG_HOME=$tmp/config
mkdir -p "$tmp/work"
"$sim" --com 2 >"$tmp/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] && break; sleep 0.1; done
[[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] || fail "skarvel-sim did not bind COM2"

# The bytes the programmer received, in order, one hex value per line.
received() { sed -nE 's/^ *[0-9.]+ ms +\+ *[0-9.]+ ms +0x([0-9a-fA-F]{2}).*/\1/p' "$tmp/sim.log" | tr A-F a-f; }
wait_for_bytes() {
  for _ in $(seq 100); do [[ $(received | wc -l) -ge $1 ]] && return 0; sleep 0.1; done
  fail "the programmer received $(received | wc -l) bytes, expected $1"
}

(cd "$tmp/work" && exec "$skarvel") >"$tmp/skarvel.log" 2>&1 &
app=$!
pids+=($app)
window=
for _ in $(seq 100); do
  window=$(xdotool search --name "^Skarvel2 Tester V1$" 2>/dev/null | head -n1) && [[ -n $window ]] && break
  kill -0 $app 2>/dev/null || fail "skarvel ended at start: $(cat "$tmp/skarvel.log")"
  sleep 0.1
done
[[ -n $window ]] || fail "no window named \"Skarvel2 Tester V1\""
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ $X == 259 && $Y == 105 && $WIDTH == 462 && $HEIGHT == 163 ]] \
  || fail "window at $X,$Y size ${WIDTH}x$HEIGHT, expected 259,105 size 462x163"

# The handshake ran before the window was shown.
wait_for_bytes 1
sleep 0.3 # let the first paint settle
click "${ICSP[@]}"
wait_for_bytes 4
click "${FIVE_V_ON[@]}"
wait_for_bytes 5

mkdir -p "$artifacts"
import -window root "$artifacts/e2e-identified.png"
echo "Screenshot: $artifacts/e2e-identified.png"

got=$(received | tr '\n' ' ')
[[ $got == "01 02 01 00 0d " ]] || fail "the programmer received: $got; expected 01 02 01 00 0d"
# The gaps within the chip selection, as the programmer saw them. Their
# timing is measured by the benchmark; here they only have to be there.
grep -E '0x(02|01|00|0d)' "$tmp/sim.log" | tail -n4

click "${ENDE[@]}"
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
kill -0 $app 2>/dev/null && fail "skarvel still runs after \"Ende\""
rc=0
wait $app || rc=$?
[[ $rc == 0 ]] || fail "skarvel ended with status $rc: $(cat "$tmp/skarvel.log")"

[[ -f $tmp/work/Skarvel.cfg ]] || fail "no Skarvel.cfg after exit"
content=$(od -An -tx1 "$tmp/work/Skarvel.cfg" | tr -d ' \n')
[[ $content == 00 ]] || fail "Skarvel.cfg holds '$content', expected one byte 00"
echo "PASS"
