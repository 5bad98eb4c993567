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
source "$(dirname "$0")/../e2e/lib.sh"
require_tools Xvfb xprop
[[ $wm == 0 ]] || require_tools openbox
start_xvfb "$screen"
unset QT_SCALE_FACTOR
if [[ $wm == 1 ]]; then
  start_openbox
  export SKARVEL_TEST_FRAMED=1
fi

rc=0
"$@" || rc=$?
exit "$rc"
