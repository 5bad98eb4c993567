#!/usr/bin/env bash
# The Debian package: built with CPack from the build folder (scripts/deb.sh), checked by
# lintian and for its contents and dependencies, unpacked into a scratch root
# (manual pages rendered, desktop entry and AppStream metadata validated), and
# the unpacked tester started against the unpacked simulated programmer on a
# virtual display.
#
#   package.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/../e2e/lib.sh"
require_tools cpack dpkg-deb dpkg-shlibdeps lintian man appstreamcli desktop-file-validate \
  Xvfb xdotool xprop

deb=$(bash "$(dirname "$0")/../../scripts/deb.sh" "$build" "$tmp/pkg" 2>"$tmp/cpack.log") \
  || { cat "$tmp/cpack.log"; fail "making the package failed"; }
echo "package: $(basename "$deb")"

# No error and no warning; overrides (the placeholder maintainer of a build
# that named none) are listed with their reason.
lintian --fail-on error,warning --show-overrides "$deb" 2>&1 | grep -v "running with root privileges" \
  || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian finds errors or warnings"

# Depends is read off the binaries: the Qt 6 runtime and the C/C++ libraries,
# each of them a package this Debian knows and has installed.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed"
done
for dep in $(echo "$depends" | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/ //g'); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" \
    || fail "dependency $dep is not an installed Debian package here"
done

# Qt's Wayland platform comes along by default, for a desktop without XWayland.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[[ $recommends == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"

dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/skarvel usr/bin/skarvel-sim usr/bin/skarvel-link usr/share/applications/skarvel.desktop \
         usr/share/icons/hicolor/scalable/apps/skarvel.svg usr/share/icons/hicolor/48x48/apps/skarvel.png \
         usr/share/doc/skarvel/copyright usr/share/doc/skarvel/changelog.gz \
         usr/share/man/man1/skarvel.1.gz usr/share/man/man1/skarvel-sim.1.gz \
         usr/share/man/man1/skarvel-link.1.gz usr/libexec/skarvel/menu-start; do
  [[ -e $tmp/root/$f ]] || fail "the package lacks /$f"
done
grep -q "^License: Expat" "$tmp/root/usr/share/doc/skarvel/copyright" || fail "the copyright file names no licence"
desktop-file-validate "$tmp/root/usr/share/applications/skarvel.desktop" || fail "invalid desktop entry"
# The entry starts the tester through its launcher, named by its installed
# path, which runs the installed tester.
exec_line=$(sed -n 's/^Exec=//p' "$tmp/root/usr/share/applications/skarvel.desktop")
[[ $exec_line == /usr/libexec/skarvel/menu-start ]] || fail "the desktop entry runs \"$exec_line\""
[[ -x $tmp/root/usr/libexec/skarvel/menu-start ]] || fail "the launcher is not executable"
grep -qx "exec '/usr/bin/skarvel'" "$tmp/root/usr/libexec/skarvel/menu-start" || fail "the launcher does not run /usr/bin/skarvel"
metainfo=("$tmp"/root/usr/share/metainfo/*.metainfo.xml)
[[ -f ${metainfo[0]} ]] || fail "the package has no AppStream metadata"
appstreamcli validate --no-net "${metainfo[@]}" || fail "invalid AppStream metadata"
# The metadata together with the desktop entry and icons it points to, as
# Debian 13's lintian checks the package (on each release, with its own
# appstreamcli).
appstreamcli validate-tree --no-net "$tmp/root" || fail "the package's AppStream tree does not validate"

# Each manual page renders at 80 columns without a warning and without a
# line wider than the terminal.
for page in "$tmp"/root/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  wide=$(MANWIDTH=80 man -l "$page" 2>/dev/null | awk 'length > 80')
  [[ -z $wide ]] || fail "$(basename "$page") has lines over 80 columns: $wide"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^NAME" || fail "$(basename "$page") renders no NAME"
  echo "$(basename "$page"): renders cleanly"
done

# The unpacked programs work, and the window's class is the one the desktop
# entry names, so a launcher groups the window under its entry.
start_xvfb
start_sim "$tmp/root/usr/bin/skarvel-sim"
start_tester 200 "$tmp/root/usr/bin/skarvel"
wait_for_bytes 1
wm_class=$(xprop -id "$window" WM_CLASS)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$tmp/root/usr/share/applications/skarvel.desktop")
echo "$wm_class; StartupWMClass=$startup_class"
[[ $wm_class == *"\"$startup_class\""* ]] || fail "StartupWMClass $startup_class does not match $wm_class"
click "${ICSP[@]}"
wait_for_bytes 4
[[ $(received | tr '\n' ' ') == "01 02 01 00 " ]] || fail "the programmer received: $(received | tr '\n' ' ')"
end_tester 100
expect_settings_byte 00
echo "PASS"
