#!/usr/bin/env bash
# Runs the pictures test on the palette of a GTK theme, as a desktop with
# Qt's GTK platform theme gives it: an Xvfb of its own (GTK needs a display),
# QT_QPA_PLATFORMTHEME=gtk3 and GTK_THEME naming the theme and its variant.
# Adwaita and Adwaita-dark are built into GTK 3.
#
#   on_gtk_theme.sh THEME PICTURES_TESTS      (THEME: Adwaita, Adwaita:dark)
set -euo pipefail
theme=$1 tests=$2
source "$(dirname "$0")/../e2e/lib.sh"
command -v Xvfb >/dev/null || fail "Xvfb is missing (bash scripts/test.sh installs xvfb)"
[[ $(dpkg-query -W -f='${Status}' qt6-gtk-platformtheme 2>/dev/null) == "install ok installed" ]] ||
  fail "the Debian package qt6-gtk-platformtheme is missing (bash scripts/test.sh installs it)"
start_xvfb
command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (bash scripts/test.sh installs dbus-daemon)"
# A private session bus, as a desktop session has, so that nothing GTK or the
# theme asks of one reaches the machine's own; the theme comes from GTK_THEME
# alone, whatever the machine's user has chosen.
export XDG_CONFIG_HOME=$tmp/config HOME=$tmp
unset QT_STYLE_OVERRIDE
QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=$theme PICTURES_DESKTOP=$theme dbus-run-session -- "$tests"
