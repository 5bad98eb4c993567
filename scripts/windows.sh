#!/usr/bin/env bash
# Builds the tester for Windows (x86_64, Windows 10 and 11): skarvel.exe and
# skarvel-link.exe, cross-compiled with Debian's mingw-w64 against Qt for
# Windows built from Debian 13's own qt6-base source (scripts/qt-windows.sh),
# and, with --test, runs the Windows tests under Wine.
#
#   windows.sh            builds into build-windows/ (or $SKARVEL_WINDOWS_BUILD_DIR);
#                         the programs, with the DLLs and Qt plugins they
#                         load, are in build-windows/bin
#   windows.sh --test     the same, then every Windows test (ctest in
#                         build-windows: the protocol's and the Windows
#                         layer's tests, the serial port on a Wine COM name
#                         that skarvel-sim answers, the window under Wine)
#   windows.sh --prepare  only what the tests need: Wine and the tools that
#                         drive it, and Qt for Windows (Debian 13 only; the
#                         test script runs it beside its first stages)
#
# Qt 6.8 from Debian 13: on Debian 13 this runs here; on another release it
# runs itself in the kept Debian 13 root (scripts/test-release.sh, as root)
# and copies build-windows/bin back into this checkout.
# Options after the first go to CMake.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
readonly QT_RELEASE=trixie
test= prepare=
case ${1:-} in
  --test) test=1; shift ;;
  --prepare) prepare=1; shift ;;
esac

release=$(bash "$here/debian-root.sh" --host-release)
if [[ -n $prepare && $release != "$QT_RELEASE" ]]; then
  echo "windows.sh: --prepare is for Debian 13 ($QT_RELEASE), where the Windows leg runs" >&2
  exit 64
fi
if [[ $release != "$QT_RELEASE" ]]; then
  [[ $(id -u) == 0 ]] || { echo "windows.sh: on Debian $release the Windows build runs in a Debian 13 root, which needs root (sudo bash scripts/windows.sh)" >&2; exit 1; }
  bash "$here/test-release.sh" "$QT_RELEASE" bash scripts/windows.sh ${test:+--test} "$@"
  source "$here/caches.sh"
  rm -rf "$checkout/build-windows/bin"
  mkdir -p "$checkout/build-windows"
  cp -a "$skarvel_cache/releases/$QT_RELEASE/src/build-windows/bin" "$checkout/build-windows/bin"
  echo "windows.sh: the Windows programs are in $checkout/build-windows/bin"
  exit 0
fi

build=${SKARVEL_WINDOWS_BUILD_DIR:-$checkout/build-windows}
source "$here/caches.sh"
use_ccache "$checkout"
# Wine and what the Windows tests drive it with: Xvfb, xdotool, xwininfo,
# ImageMagick for the screenshots the tests keep; Wine's own faces, which
# Debian 12's Wine finds only in the prefix (tests/windows/winelib.sh).
if [[ -n $test || -n $prepare ]]; then
  bash "$here/deps.sh" wine wine64 fonts-wine xvfb xauth xdotool x11-utils imagemagick >&2
fi
qt=$(bash "$here/qt-windows.sh")
[[ -z $prepare ]] || exit 0

# The Linux simulator the Windows tests talk to, from the Linux build of
# this checkout (test.sh's release build, when there is one).
sim=${SKARVEL_HOST_SIM:-}
if [[ -n $test && -z $sim ]]; then
  cmake -S "$checkout" -B "$build/linux" -DBUILD_TESTING=OFF "${ccache_launcher[@]}" >/dev/null
  cmake --build "$build/linux" --target skarvel-sim -j"$(nproc)" >/dev/null
  sim=$build/linux/tools/skarvel-sim
fi

cmake -S "$checkout" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$checkout/cmake/mingw-w64-x86_64.cmake" \
  -DSKARVEL_QT_PREFIX="$qt" -DCMAKE_PREFIX_PATH="$qt" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  ${sim:+-DSKARVEL_HOST_SIM="$sim"} \
  "${ccache_launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
bash "$here/windows-deploy.sh" "$qt" "$build/bin" "$build/app/skarvel.exe" "$build/tools/skarvel-link.exe"
echo "windows.sh: the Windows programs are in $build/bin"
[[ -n $test ]] || exit 0
# The build's Wine prefixes made and their wineservers started before CTest,
# outside its pipes (tests/windows/winelib.sh), and ended after it.
source "$checkout/tests/windows/winelib.sh"
wine_build_start "$build"
trap 'wine_build_end "$build"' EXIT
bash "$here/ctest.sh" "$build" -j2
