#!/usr/bin/env bash
# The real tester on a virtual X display against the real simulated
# programmer: start, identify, two clicks on command buttons, "Ende".
#
#   window_e2e.sh SKARVEL SKARVEL_SIM ARTIFACT_DIR
#
# Checks what the programmer received (identify, then "ICSP" and "5 V an"),
# that "Ende" ends the program, that the settings file holds one byte 0, and
# that the wire trace stayed off.
# Leaves a screenshot of the identified window in ARTIFACT_DIR.
set -euo pipefail
skarvel=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool import

start_xvfb
start_sim "$sim"
# Fails unless the window comes up at 259,105 with 462 x 163.
start_tester 100 "$skarvel"

# The handshake ran before the window was shown.
[[ $(received | tr '\n' ' ') == "01 " ]] || fail "before any click the programmer received: $(received | tr '\n' ' ')"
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

end_tester 100
expect_settings_byte 00
# The wire trace is off unless QT_LOGGING_RULES asks for it.
! grep -q '^skarvel\.wire' "$tmp/skarvel.log" || fail "the tester traced the wire unasked: $(cat "$tmp/skarvel.log")"
echo "PASS"
