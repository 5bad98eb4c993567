#!/usr/bin/env bash
# The Debian package made as Debian's builders make it (scripts/deb.sh: the
# source package from this checkout, sbuild in a clean root of this machine's
# release), into DIR, where the release.debian_* checks find it. Then what
# the binary package holds: the three programs, the menu entry's launcher,
# the manual pages, the desktop entry, the icons, the AppStream metadata, the
# copyright and the changelog, each valid; Depends read off the binaries (the Qt 6
# runtime), Recommends qt6-wayland.
#
#   debian_build.sh DIR
set -euo pipefail
dir=$1
source "$(dirname "$0")/../e2e/lib.sh"
need_tools dpkg-deb:dpkg desktop-file-validate:desktop-file-utils appstreamcli:appstream
began=$(date +%s)
rm -rf "$dir"
deb=$(bash "$(dirname "$0")/../../scripts/deb.sh" "$dir") || fail "scripts/deb.sh could not make the package"
echo "built in $(( $(date +%s) - began )) s: $(cd "$dir" && ls ./*.dsc ./*.deb | sed 's,^\./,,' | paste -sd' ')"
sed -n '/^| Summary/,$p' "$dir"/skarvel_*_"$(dpkg --print-architecture)".build | grep -E '^(Build-Time|Install-Time|Package-Time|Status):'

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[[ $recommends == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"

dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/skarvel usr/bin/skarvel-sim usr/bin/skarvel-link usr/libexec/skarvel/menu-start \
         usr/share/applications/skarvel.desktop usr/share/metainfo/org.skarvel.tester.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/skarvel.svg usr/share/icons/hicolor/48x48/apps/skarvel.png \
         usr/share/doc/skarvel/copyright usr/share/doc/skarvel/changelog.Debian.gz \
         usr/share/man/man1/skarvel.1.gz usr/share/man/man1/skarvel-sim.1.gz \
         usr/share/man/man1/skarvel-link.1.gz; do
  [[ -e $tmp/root/$f ]] || fail "the package lacks /$f"
done
# The entry starts the tester through its launcher, named by its installed
# path, which runs the installed tester.
exec_line=$(sed -n 's/^Exec=//p' "$tmp/root/usr/share/applications/skarvel.desktop")
[[ $exec_line == /usr/libexec/skarvel/menu-start ]] || fail "the desktop entry runs \"$exec_line\""
grep -qx "exec '/usr/bin/skarvel'" "$tmp/root/usr/libexec/skarvel/menu-start" || fail "the launcher does not run /usr/bin/skarvel"
desktop-file-validate "$tmp/root/usr/share/applications/skarvel.desktop" || fail "invalid desktop entry"
# The AppStream metadata alone, and together with the desktop entry and the
# icons it points to, each release with its own appstreamcli.
appstreamcli validate --no-net "$tmp"/root/usr/share/metainfo/*.metainfo.xml || fail "invalid AppStream metadata"
appstreamcli validate-tree --no-net "$tmp/root" || fail "the package's AppStream tree does not validate"
echo "PASS"
