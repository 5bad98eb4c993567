#!/usr/bin/env bash
# The real window on a dark desktop: the tester under Qt's GTK platform theme
# with Adwaita's dark variant, on Xvfb, with no programmer answering (so that
# all four tool bar pictures are enabled). Its screenshot must show each of
# the four pictures at 3:1 or more against the bar, and its status text must
# reach AT-SPI. Leaves the screenshot in ARTIFACT_DIR/pictures-adwaita-dark.png.
#
#   dark_window.sh SKARVEL SKARVEL_SIM PICTURE_CONTRAST ARTIFACT_DIR
set -euo pipefail
source "$(dirname "$0")/../a11y/session.sh" "$@"
skarvel=$1 sim=$2 measure=$3 artifacts=$4
source "$(dirname "$0")/../a11y/lib.sh"
need Xvfb xdotool import
need_package qt6-gtk-platformtheme python3-pyatspi
mkdir -p "$artifacts"

start_atspi
start_xvfb
# The theme from GTK_THEME alone, whatever the machine's user has chosen.
export HOME=$tmp/home
mkdir -p "$HOME"
unset QT_STYLE_OVERRIDE
# The GTK platform theme initialises GTK, whose own accessibility bridge then
# registers the process a second time, as another application named skarvel
# with no window, and the probe, which takes the first of that name, waits
# on it for ever. NO_AT_BRIDGE keeps GTK's bridge out; Qt's is the window's.
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark NO_AT_BRIDGE=1
start_sim "$sim" --silent
start_tester 300 "$skarvel"
extra_log=$tmp/skarvel.log
grep -q 'libqgtk3' "/proc/$app/maps" || fail "the tester did not load Qt's GTK platform theme"
# Nothing answers: the status text, read the way a screen reader reads it.
probe window "kein Skarvel gefunden"

# The pointer away from the bar, so that no button is raised under it.
xdotool mousemove 1000 700
sleep 0.5
import -window root "$artifacts/pictures-adwaita-dark.png"
# The window's client area is at (259, 105); the tool bar is 462 x 33, its
# buttons 25 x 23 at y 2.
button() { echo "$1=$((259 + $2)),107,25,23"; }
"$measure" "$artifacts/pictures-adwaita-dark.png" 259,105,462,33 \
  "$(button connect 0)" "$(button Setup 25)" "$(button about 409)" "$(button Ende 434)" \
  || fail "a tool bar picture stands out at less than 3:1 on the dark bar"
# The bar is dark: the window took the theme's palette.
bar=$("$measure" "$artifacts/pictures-adwaita-dark.png" 259,105,462,33 "$(button Ende 434)" | sed -n 's/^the bar: //p')
echo "the bar: $bar"
read -r r g b < <(tr -d '(),' <<<"$bar")
(( r + g + b < 3 * 90 )) || fail "the bar is $bar, not dark: the dark theme did not reach the window"
end_tester 100
