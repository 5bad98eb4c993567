#!/usr/bin/env bash
# Runs a Windows program under Wine as CTest runs a test program: the CTest
# emulator of the Windows build (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   wine-run.sh PROGRAM.exe [ARG...]
#
# In the Wine prefix $SKARVEL_WINEPREFIX (default: wineprefix in the build
# folder that holds PROGRAM), made when missing (winelib.sh). The program's
# standard output and error reach ours as it writes them, and its exit status
# is ours. Its DLLs are found beside it or on $SKARVEL_WINE_DLL_PATH (Linux
# folders separated by ":"), which joins WINEPATH; Qt's plugins beside it, in
# $SKARVEL_WINE_QT_PLUGINS, or in the plugins folder beside a Qt prefix's bin
# on that path.
#
# The program writes into files, never into CTest's pipe: what its start
# launches (Wine's services, explorer.exe) keeps what it inherited open long
# after the program has ended, which would keep CTest waiting. Tails copy the
# files as they grow, each line's carriage return taken off: the C run time
# writes "\r\n", which GoogleTest's test list (gtest_discover_tests) and
# CTest's regular expressions would take for part of the text.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/winelib.sh"

[[ $# -ge 1 ]] || { echo "usage: wine-run.sh PROGRAM.exe [ARG...]" >&2; exit 64; }
program=$1; shift
[[ -f $program ]] || wine_die "no program $program"
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

prefix=${SKARVEL_WINEPREFIX:-}
if [[ -z $prefix ]]; then
  dir=$(dirname "$program")
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  [[ -f $dir/CMakeCache.txt ]] ||
    wine_die "$program lies in no build folder: set SKARVEL_WINEPREFIX to the Wine prefix to run it in"
  prefix=$dir/wineprefix
fi
wine_prefix_ready "$prefix"

if [[ -n ${SKARVEL_WINE_DLL_PATH:-} ]]; then
  WINEPATH="${WINEPATH:+$WINEPATH;}$(wine_folders "$SKARVEL_WINE_DLL_PATH")"
  export WINEPATH
fi
# Qt's plugins: beside the program, in $SKARVEL_WINE_QT_PLUGINS, or beside a
# Qt prefix's bin on the DLL path.
qt_plugins=$(wine_qt_plugin_path "$(dirname "$program")" "${SKARVEL_WINE_QT_PLUGINS:-}" "${SKARVEL_WINE_DLL_PATH:-}")
# Wine hides every QT_ variable of Linux from Windows programs, so that
# Linux's Qt settings do not reach them: WINEQT_X reaches them as QT_X.
if [[ -n $qt_plugins ]]; then
  WINEQT_PLUGIN_PATH="${WINEQT_PLUGIN_PATH:+$WINEQT_PLUGIN_PATH;}$qt_plugins"
  export WINEQT_PLUGIN_PATH
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
: >"$out/stdout"
: >"$out/stderr"
: >"$out/qtest.txt"
# A Qt test's log never reaches its standard output under Wine, file or
# pipe; into a file that it is told to write (-o FILE,txt) it does. Unless
# the command line names its own, a Qt test writes its log there.
args=("$@")
if grep -qa 'Qt6Test\.dll' "$program" && ! printf '%s\n' "$@" | grep -qx -- '-o'; then
  args+=(-o "Z:${out//\//\\}\\qtest.txt,txt")
fi
wine "$program" "${args[@]}" </dev/null >"$out/stdout" 2>"$out/stderr" &
pid=$!
# When CTest ends this script on a time-out, the program goes with it.
trap 'kill "$pid" 2>/dev/null; exit 143' TERM INT
follow() { tail -s 0.1 --pid="$pid" -n +1 -f "$1" | sed -u 's/\r$//'; }
follow "$out/stdout" &
tails=($!)
follow "$out/qtest.txt" &
tails+=($!)
follow "$out/stderr" >&2 &
tails+=($!)
rc=0
wait "$pid" || rc=$?
wait "${tails[@]}" || true
exit "$rc"
