#!/usr/bin/env bash
# Where the real window lands on a real X server, with and without a window
# manager, on small screens and at scale factors, and what it tells the
# window manager:
#
#   placement.sh SKARVEL SKARVEL_SIM ARTIFACT_DIR
#
# One row a case: a fresh Xvfb of the row's size, openbox or none, the
# simulated programmer answering with the longest versions (V15 R15, V255),
# and the tester started with the row's scale factor and command line. The
# frame is the client area (xwininfo) grown by _NET_FRAME_EXTENTS (xprop);
# without a window manager the two are one. Checks the frame's top-left
# corner, the client area's size, the caption and the icon name. Leaves
# screenshots at scales 2 and 1.5 in ARTIFACT_DIR.
set -euo pipefail
skarvel=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool xwininfo xprop import openbox
mkdir -p "$artifacts"

# The icon name is the application's title: the executable's name up to its
# first ".", the first letter as it is, the rest in lower case.
name=$(basename "$skarvel")
name=${name%%.*}
readonly ICON_NAME=${name:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${name:1}")

# name | screen | window manager | QT_SCALE_FACTOR | command line | frame left | frame top | client size | screenshot
# "flush" for a frame edge that must lie on the screen's right or bottom edge.
# Every frame must lie whole on the screen.
# Sizes and places are in the screen's pixels: at scale 2 the 470 x 190 frame
# at (259, 105) is twice as large and twice as far in, and no longer fits a
# screen 1280 pixels wide.
cases=(
  "no window manager|1024x768|none|1|-|259|105|462x163|"
  "openbox|1024x768|openbox|1|-|259|105|462x163|"
  "narrow screen, no window manager|640x480|none|1|-|flush|105|462x163|"
  "narrow screen, openbox|640x480|openbox|1|-|flush|105|462x163|"
  "low screen, no window manager|1024x240|none|1|-|259|flush|462x163|"
  "low screen, openbox|1024x240|openbox|1|-|259|flush|462x163|"
  "scale 2 on a 1280-pixel screen, openbox|1280x800|openbox|2|-|flush|210|924x326|placement-scale2.png"
  "scale 1.5, openbox|1280x1024|openbox|1.5|-|388|157|693x244|placement-scale1.5.png"
  "Qt's own options on the command line, openbox|1024x768|openbox|1|-qwindowtitle Hacked -geometry 200x80+0+0 -reverse -style windows -platform offscreen|259|105|462x163|"
)

# Within $3 of each other (a fractional scale rounds each edge on its own).
near() { local d=$(( $1 - $2 )); (( ${d#-} <= $3 )); }

# The row's measurement, "left top WxH|frame WxH|caption|icon name|net icon name".
measure() {
  local win=$1 info ext l=0 r=0 t=0 b=0
  info=$(xwininfo -id "$win" 2>/dev/null) || return 0
  local x y w h
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  ext=$(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
  [[ -n $ext ]] && IFS=, read -r l r t b <<<"$ext"
  local caption icon net
  caption=$(xprop -id "$win" WM_NAME 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
  icon=$(xprop -id "$win" WM_ICON_NAME 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
  net=$(xprop -id "$win" _NET_WM_ICON_NAME 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
  echo "$((x - l)) $((y - t)) ${w}x$h|$((w + l + r))x$((h + t + b))|$caption|$icon|$net|$ext"
}

failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r label screen wm scale args want_left want_top want_client shot <<<"$row"
  row_pids_from=${#pids[@]}
  start_xvfb "$screen"
  [[ $wm == openbox ]] && start_openbox
  start_sim "$sim" --reply 0xff,0xff
  extra=()
  [[ $args != - ]] && read -r -a extra <<<"$args"
  QT_SCALE_FACTOR=$scale launch_tester "$tmp/work" "$tmp/skarvel.log" "$skarvel" "${extra[@]}"
  screen_w=${screen%x*} screen_h=${screen#*x}
  # Frame extents of odd pixels and fractional scales round by one pixel.
  slack=0
  [[ $scale != 1 ]] && slack=1

  # The window manager frames the window after it is mapped, and the tester
  # places it once more then: wait for the place the row expects, and report
  # the last one seen otherwise.
  seen= ok=0 window=
  for _ in $(seq 200); do
    alive "$app" || break
    [[ -n $window ]] || window=$(visible_window "$MAIN_TITLE")
    if [[ -n $window ]]; then
      seen=$(measure "$window")
      IFS='|' read -r place frame caption icon net ext <<<"$seen"
      read -r left top client <<<"$place"
      frame_w=${frame%x*} frame_h=${frame#*x}
      want_l=$want_left want_t=$want_top
      [[ $want_l == flush ]] && want_l=$((screen_w - frame_w))
      [[ $want_t == flush ]] && want_t=$((screen_h - frame_h))
      if near "$left" "$want_l" "$slack" && near "$top" "$want_t" "$slack" \
         && near "${client%x*}" "${want_client%x*}" "$slack" && near "${client#*x}" "${want_client#*x}" "$slack" \
         && (( left >= 0 && top >= 0 && left + frame_w <= screen_w && top + frame_h <= screen_h )) \
         && { [[ $wm == none ]] || [[ -n $ext ]]; }; then
        ok=1
        break
      fi
    fi
    sleep 0.1
  done
  if [[ $ok == 1 && ( $caption != "$MAIN_TITLE" || $icon != "$ICON_NAME" || $net != "$ICON_NAME" ) ]]; then
    ok=0
  fi
  if [[ $ok == 1 ]]; then
    echo "ok   $label: frame at $left,$top ($frame), client ${client}, frame extents ${ext:-none}"
  else
    echo "FAIL $label: wanted frame at $want_left,$want_top, client $want_client, caption \"$MAIN_TITLE\", icon name \"$ICON_NAME\";"
    echo "     saw ${seen:-no window} (frame left top client|frame size|caption|icon name|_NET_WM_ICON_NAME|extents)"
    if alive "$app"; then
      # A box in front of a window that never came, or a window elsewhere.
      for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        echo "     visible: \"$(xdotool getwindowname "$w" 2>/dev/null)\" $(geometry_of "$w")"
      done
      [[ -s $tmp/skarvel.log ]] && echo "     tester said: $(cat "$tmp/skarvel.log")"
    else
      echo "     the tester ended: $(cat "$tmp/skarvel.log")"
    fi
    failures=$((failures + 1))
  fi
  if [[ -n $shot && -n $window ]]; then
    sleep 0.3 # the last paint
    import -window root "$artifacts/$shot"
    echo "     screenshot: $artifacts/$shot"
  fi

  # End this row's tester, programmer, window manager and display.
  for pid in "${pids[@]:$row_pids_from}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]:$row_pids_from}"; do wait "$pid" 2>/dev/null || true; done
  pids=("${pids[@]:0:$row_pids_from}")
  rm -rf "$tmp/work" "$tmp/config"
done

[[ $failures == 0 ]] || fail "$failures of ${#cases[@]} placements wrong"
echo "PASS"
