#!/usr/bin/env bash
# skarvel.exe under Wine with no COM2 in the prefix: the error box comes up
# before the window, titled with the application's title, and the title
# follows the executable's name (a copy named TEST.V1.EXE gives "Test").
#
#   errorbox_e2e.sh SKARVEL_EXE ARTIFACT_DIR
#
# The box is found by its caption. Its text, "Unable to open com port (win
# error code: 2).", is painted by Qt, which Wine shows no other way: it is
# in the screenshots left in ARTIFACT_DIR (wine-errorbox.png, and
# wine-errorbox-renamed.png of the copy, drawn with the frame and caption
# that Wine draws itself when asked to, as Windows would). Enter closes the
# box; then the window comes up at its place, 470 x 190 at (259, 105) with
# Wine's own frame, and "Ende" ends the program with a settings file of one
# byte 0. Needs SKARVEL_WINEPREFIX.
set -euo pipefail
exe=$1 artifacts=$2
source "$(dirname "$0")/e2elib.sh"

# One run of PROGRAM: the box titled $2, its screenshot $3; the window then.
box_then_window() {
  local program=$1 title=$2 picture=$3
  rm -rf "$tmp/work"
  e2e_launch "$program"
  await_window "$title"
  local box=$found
  # The window comes after the box is answered, not before.
  [[ -z $(visible_window "$MAIN_TITLE") ]] || fail "the window is shown while the error box is open"
  sleep 0.5
  shot "$picture"
  # The box stays until it is answered.
  alive "$app" || fail "the program ended with its error box open"
  keys_to "$box" Return
  await_tester
  [[ -z $(visible_window "$title") ]] || fail "the box \"$title\" is still open after Enter"
}

e2e_begin
# No name but those this test maps: COM2 leads nowhere.
e2e_map 2=

box_then_window "$exe" Skarvel errorbox
# Not identified: the programmer's byte never went out, and the commands
# are disabled, so that a click sends nothing (nothing could receive it).
! grep -q '^skarvel\.wire: .*write ' "$tmp/skarvel.log" || fail "the tester wrote to a port that did not open"
click_control Ende
await_end 100
[[ $status == 0 ]] || fail "skarvel.exe ended with status $status after \"Ende\""
expect_cfg 00

# The copy under another name, in a folder of its own, with the DLLs and
# plugins of the original's folder: Wine draws its frame and caption.
mkdir -p "$tmp/renamed"
cp "$exe" "$tmp/renamed/TEST.V1.EXE"
wine_quiet reg add 'HKCU\Software\Wine\AppDefaults\TEST.V1.EXE\X11 Driver' /v Decorated /d N /f ||
  fail "could not ask Wine to draw the frame of TEST.V1.EXE"
SKARVEL_EXE_DIR=$(cd "$(dirname "$exe")" && pwd) box_then_window "$tmp/renamed/TEST.V1.EXE" Test errorbox-renamed
# With Wine's frame, the X window is the whole window. The frame measures
# 470 x 190 at (259, 105) as Windows 10 and 11 show it, whose borders at the
# sides and the bottom are invisible (Qt leaves them out of the frame there);
# Wine draws those borders, so its window is one border wider on each side
# and one taller at the bottom.
at=$(geometry_of "$window")
if [[ $at =~ ^([0-9]+),105\ ([0-9]+)x([0-9]+)$ ]]; then
  border=$((259 - BASH_REMATCH[1]))
  ((border >= 0 && border <= 10 && BASH_REMATCH[2] == 470 + 2 * border && BASH_REMATCH[3] == 190 + border)) ||
    fail "the renamed tester's window is at $at: not 470x190 at 259,105 with a border of the same width at the sides and the bottom"
else
  fail "the renamed tester's window is at $at, expected 470x190 at 259,105 (its frame included, and Wine's borders)"
fi
shot window-frame
# The client area lies inside Wine's frame here: out by the close box's key.
keys_to "$window" alt+F4
await_end 100
[[ $status == 0 ]] || fail "TEST.V1.EXE ended with status $status"
expect_cfg 00
wine_quiet reg delete 'HKCU\Software\Wine\AppDefaults\TEST.V1.EXE' /f || true
e2e_pass
