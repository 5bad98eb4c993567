#!/usr/bin/env bash
# Ends that are not "Ende": the real tester against the real simulated
# programmer on a virtual X display, ended from outside its window.
#
#   outside_ends.sh SKARVEL SKARVEL_SIM SKARVEL_LINK
#
# One row a way out. For each: the tester starts identified in a working
# folder whose Skarvel.cfg holds 5a 11; it is ended from outside and must end
# with status 0 (1 where Qt ends it), leave Skarvel.cfg holding the one byte
# 5a (FormDestroy ran),
# and give the port back: an unprivileged user's skarvel-link then
# identifies the programmer (a tty whose exclusive flag was left behind
# refuses everybody but root with "win error code: 16"). A display that
# cannot be had at all is no_display.sh's.
set -euo pipefail
skarvel=$1 sim=$2 link=$3
source "$(dirname "$0")/../e2e/lib.sh"
require_tools Xvfb xdotool setpriv
[[ $(id -u) == 0 ]] || { echo "SKIP: needs root, to check the port as the unprivileged user nobody"; exit 77; }

start_xvfb
start_sim "$sim"
# An ordinary user may reach the programmer's line and its COM link: only
# the exclusive flag can keep them out.
pty=$(sed -nE 's/^COM2 is (\/dev\/pts\/[0-9]+).*/\1/p' "$tmp/sim.log")
[[ -n $pty ]] || fail "no pseudo-terminal in the simulator's log"
chmod 0666 "$pty"
chmod 0755 "$tmp" "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/skarvel" "$XDG_CONFIG_HOME/skarvel/ports"
# The build folder may lie where nobody cannot go (a checkout in a private
# folder): the user runs a copy of skarvel-link from the scratch folder.
install -m 0755 "$link" "$tmp/skarvel-link"
link=$tmp/skarvel-link

port_is_free_for_a_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$link" --com 2 "5 V aus" >"$tmp/link.log" 2>&1
}

# row NAME HOW: starts the tester, ends it by HOW, checks what is left.
row() {
  local name=$1 how=$2
  rm -rf "$tmp/work"
  mkdir -p "$tmp/work"
  printf '\x5a\x11' >"$tmp/work/Skarvel.cfg"
  start_tester 100 "$skarvel"
  local status=0
  case $how in
    SIG*) kill -s "${how#SIG}" "$app" ;;
    windowclose) xdotool windowclose "$window" ;;
    # The X server cuts the tester's connection; Qt then ends the process
    # itself, with status 1.
    windowkill) xdotool windowkill "$window"; status=1 ;;
    about-box-then-SIGTERM)
      click "${ABOUT[@]}"
      local box=
      for _ in $(seq 100); do box=$(visible_window "$BOX_TITLE"); [[ -n $box ]] && break; sleep 0.1; done
      [[ -n $box ]] || fail "$name: no about box"
      kill -s TERM "$app" ;;
  esac
  for _ in $(seq 100); do alive "$app" || break; sleep 0.1; done
  alive "$app" && fail "$name: skarvel still runs"
  local rc=0
  wait "$app" || rc=$?
  extra_log=$tmp/skarvel.log
  [[ $rc == "$status" ]] || fail "$name: skarvel ended with status $rc, expected $status"
  expect_settings_byte 5a
  port_is_free_for_a_user || { extra_log=$tmp/link.log; fail "$name: the port is not given back: $(cat "$tmp/link.log")"; }
  echo "PASS $name"
}

name=$(basename "$skarvel")
name=${name%%.*}
BOX_TITLE=${name:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${name:1}")
readonly ABOUT=(680 118) # ToolButton7 at (409, 2), 25 x 23

row "SIGTERM (kill)" SIGTERM
row "SIGINT (Ctrl+C in the terminal)" SIGINT
row "SIGHUP (logout)" SIGHUP
row "SIGTERM while the about box is up" about-box-then-SIGTERM
row "the window destroyed from outside (xdotool windowclose)" windowclose
row "the X connection cut (xdotool windowkill)" windowkill

echo "PASS"
