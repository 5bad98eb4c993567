#!/usr/bin/env bash
# skarvel.exe's Setup under Wine: a new baud rate reaches the line, and a new
# port closes COM2 and opens COM5, where the next command goes.
#
#   setup_e2e.sh SKARVEL_EXE SKARVEL_SIM ARTIFACT_DIR
#
# Two simulated programmers, behind COM2 and COM5. Setup opens by its key
# (Ctrl+,) the first time and by its tool button the second; its lists are
# chosen with the keyboard (the Port list has the focus, Tab goes on to the
# Baud rate; typing an entry's text selects it) and Enter presses OK. Leaves
# a screenshot of the dialog in ARTIFACT_DIR. Needs SKARVEL_WINEPREFIX.
set -euo pipefail
exe=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/e2elib.sh"

# The line records of a programmer's log, as "19200 8N1, RTS/CTS off, ...".
lines_in() { sed -n 's/^line: //p' "$1"; }
await_line() {
  local log=$1 want=$2
  for _ in $(seq 100); do lines_in "$log" | grep -qF "$want" && return 0; sleep 0.1; done
  fail "the programmer of $log saw no line \"$want\"; its lines: $(lines_in "$log" | tr '\n' '|')"
}
await_gone() {
  for _ in $(seq 100); do [[ -z $(visible_window "$1") ]] && return 0; sleep 0.1; done
  fail "the window \"$1\" is still there"
}

e2e_begin
e2e_sim 2 "$sim"
com2=$sim_device
e2e_sim 5 "$sim"
e2e_map 2="$com2" 5="$sim_device"
e2e_launch "$exe"
await_tester
wait_for_bytes 1
await_line "$tmp/sim.log" "19200 8N1"

# The line: 9600 baud, on the port that is open.
keys_to "$window" ctrl+comma
await_window Setup
dialog=$found
shot setup
keys_to "$dialog" Tab 9 6 0 0 Return
await_gone Setup
await_line "$tmp/sim.log" "9600 8N1"
click_control ICSP
wait_for_bytes 4
[[ $(received | tail -n 3 | tr '\n' ' ') == "02 01 00 " ]] || fail "\"ICSP\" at 9600 sent: $(received | tr '\n' ' ')"

# The port: COM5, by the tool button. It opens with the line chosen before.
click_control Setup
await_window Setup
dialog=$found
keys_to "$dialog" C O M 5 Return
await_gone Setup
await_line "$tmp/sim5.log" "9600 8N1"
click_control 16F876
wait_for_bytes_in "$tmp/sim5.log" 3
[[ $(received_in "$tmp/sim5.log" | tr '\n' ' ') == "02 27 00 " ]] ||
  fail "COM5's programmer received: $(received_in "$tmp/sim5.log" | tr '\n' ' '), expected 02 27 00"
[[ $(received | wc -l) == 4 ]] || fail "COM2's programmer received more after the port change: $(received | tr '\n' ' ')"
# Setup runs no handshake: nothing but the command reached COM5.

click_control Ende
await_end 100
[[ $status == 0 ]] || fail "skarvel.exe ended with status $status after \"Ende\""
expect_cfg 00
e2e_pass
