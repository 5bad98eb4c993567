#!/usr/bin/env bash
# skarvel.exe under Wine ended by its close box, identified against the
# simulated programmer behind COM2: Skarvel.cfg holds its byte afterwards.
#
#   ends_e2e.sh SKARVEL_EXE SKARVEL_SIM
#
# Two ways to the close box's command (WM_SYSCOMMAND SC_CLOSE): Alt+F4, and
# the message a window manager's close box sends (WM_DELETE_WINDOW, which
# Wine turns into it); without a window manager there is no box to click.
# An empty working folder gives a file of one byte 0 after Alt+F4; a file
# holding 0x2a holds it still after the window manager's close. Each run
# ends with status 0 and the port closed: the programmer hears nothing
# more. Needs SKARVEL_WINEPREFIX.
set -euo pipefail
exe=$1 sim=$2
source "$(dirname "$0")/e2elib.sh"

e2e_begin
e2e_sim 2 "$sim"
e2e_map 2="$sim_device"

# $1: how to close; $2: the byte before (none, or hex); $3: the byte after.
close_run() {
  local how=$1 before=$2 after=$3
  launch_identified "$exe" "$before"
  case $how in
    alt+F4) keys_to "$window" alt+F4 ;;
    wm-close) python3 "$windows_dir/close_window.py" "$window" ;;
  esac
  await_end 100
  [[ $status == 0 ]] || fail "skarvel.exe ended with status $status after $how"
  expect_cfg "$after"
  [[ $(received | wc -l) == $((bytes_before + 1)) ]] || fail "after $how the programmer received: $(received | tr '\n' ' ')"
  echo "$how: Skarvel.cfg $before -> $after"
}

close_run alt+F4 none 00
close_run wm-close 2a 2a
e2e_pass
