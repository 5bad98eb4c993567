#!/usr/bin/env bash
# Builds Qt for Windows (x86_64, mingw-w64) from Debian's own qt6-base source
# package, of the same version as the Qt that this machine's qt6-base-dev
# installs: that Qt's moc, rcc and uic are the host tools of the build.
# Core, Gui, Widgets and Test, shared, with the windows platform plugin and
# its style plugin (qmodernwindowsstyle: the Windows 11 and Vista styles); no OpenGL, D-Bus, SQL, network or printing, which the
# tester does not use. Tablet events are off: the dfsg source has no wintab.
#
#   qt-windows.sh            builds it unless it is kept, and prints its folder
#
# The result is kept in $SKARVEL_CACHE_DIR/qt-windows (default
# ~/.cache/skarvel), keyed by the source package's version, the flags below,
# the toolchain file and the compiler's version: the next run, from any clone,
# finds it. The source package is kept there too. Needs deb-src of the
# machine's release, which it makes for itself from apt's own package source
# (its own lists, in the cache: the machine's apt configuration is not
# touched). Run as root, it installs what it needs (scripts/deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
source "$here/caches.sh"
toolchain=$checkout/cmake/mingw-w64-x86_64.cmake

# mingw-w64 with POSIX threads, ninja, dpkg-source; the host tools come with
# deps.sh's qt6-base-dev (moc, rcc, uic and syncqt in qt6-base-dev-tools).
bash "$here/deps.sh" g++-mingw-w64-x86-64-posix ninja-build dpkg-dev xz-utils qt6-base-dev-tools >&2

# What Qt is configured with, besides where it is built and installed. A
# unity build (Qt's own QT_UNITY_BUILD: its sources compiled a few at a time
# in one translation unit) took 1674 processor-seconds against 2676 file by
# file (2027-01-05, 4 cores).
qt_flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake"
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_GENERATE_SBOM=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF
  -DQT_UNITY_BUILD=ON
)
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
key=$({ echo "qt6-base $version mingw-w64 g++ $compiler"; printf '%s\n' "${qt_flags[@]}"; cat "$toolchain"; } |
      sha256sum | cut -c1-16)
store=$skarvel_cache/qt-windows
prefix=$store/$version-$key
if [[ -e $prefix/.complete ]]; then
  echo "Qt $version for Windows kept from an earlier build: $prefix" >&2
  echo "$prefix"
  exit 0
fi
mkdir -p "$store"
exec 8>"$store/.lock"
flock 8
if [[ -e $prefix/.complete ]]; then echo "$prefix"; exit 0; fi
began=$SECONDS

# The source package, fetched once: deb-src lines made from apt's own deb
# lines (one-line and deb822 files), in a private list folder.
src=$store/source
mkdir -p "$src"
dsc=$(find "$src" -maxdepth 1 -name "qt6-base_${version#*:}.dsc" | head -n1)
if [[ -z $dsc ]]; then
  apt_dir=$store/apt
  rm -rf "$apt_dir" && mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  n=0
  for f in ${list:+"$list"} "${parts:-/nonexistent/}"*.list "${parts:-/nonexistent/}"*.sources; do
    [[ -s $f ]] || continue
    n=$((n + 1))
    case $f in
      *.sources) sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$n.sources" ;;
      *) sed -nE 's/^deb(\s)/deb-src\1/p' "$f" >"$apt_dir/sources.list.d/$n.list" ;;
    esac
  done
  apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" update -qq >&2
  (cd "$src" && apt-get "${apt_options[@]}" source --download-only -qq "qt6-base=$version" >&2)
  dsc=$(find "$src" -maxdepth 1 -name "qt6-base_${version#*:}.dsc" | head -n1)
  [[ -n $dsc ]] || { echo "qt-windows.sh: apt-get source gave no qt6-base_$version.dsc" >&2; exit 1; }
  rm -rf "$apt_dir"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qt-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
dpkg-source --no-check -x "$dsc" "$work/qtbase" >/dev/null
echo "Building Qt $version for Windows from $(basename "$dsc") (about 20 minutes on 2 cores)" >&2
rm -rf "$prefix" "$prefix.partial"
cmake -G Ninja -S "$work/qtbase" -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix.partial" "${qt_flags[@]}" \
  >"$work/configure.log" 2>&1 || { tail -n 60 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >/dev/null
touch "$prefix.partial/.complete"
mv "$prefix.partial" "$prefix"
# Older builds of other versions or flags go.
find "$store" -mindepth 1 -maxdepth 1 -type d ! -name source ! -path "$prefix" -exec rm -rf {} +
echo "Qt $version for Windows built in $((SECONDS - began)) s: $prefix" >&2
echo "$prefix"
