#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, with or without a window
# manager:
#
#   on_display.sh [--openbox] [--screen WxH] -- COMMAND [ARG...]
#
# Exits with the command's status, or 77 (skipped) when Xvfb or openbox is
# missing. With --openbox the command sees SKARVEL_TEST_FRAMED=1.
set -euo pipefail
wm=0 screen=1024x768
while [[ $# -gt 0 ]]; do
  case $1 in
    --openbox) wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--openbox] [--screen WxH] -- COMMAND..." >&2; exit 2 ;;
  esac
done
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is missing (bash scripts/deps.sh installs it)"; exit 77; }
[[ $wm == 0 ]] || command -v openbox >/dev/null \
  || { echo "SKIP: openbox is missing (bash scripts/deps.sh installs it)"; exit 77; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -noreset -screen 0 "${screen}x24" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || { echo "Xvfb did not start: $(cat "$tmp/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_SCALE_FACTOR

if [[ $wm == 1 ]]; then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  pids+=($!)
  # Ready when it has claimed the screen (the check window on the root).
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    || { echo "openbox did not start: $(cat "$tmp/openbox.log")" >&2; exit 1; }
  export SKARVEL_TEST_FRAMED=1
fi

rc=0
"$@" || rc=$?
exit "$rc"
