#!/usr/bin/env bash
# Configures and builds the tester and all its tests into build/ (or
# $SKARVEL_BUILD_DIR). The tests are switched on whatever the folder's cache
# says: run.sh builds the same folder without them.
#
# With ccache installed (the test script installs it) every compile goes
# through it, in ccache's own folder in the home (~/.cache/ccache), where a
# fresh clone finds it too: the paths are taken relative to the checkout, and
# the objects name no folder (-ffile-prefix-map), so one clone's objects serve
# another's. A compile whose source, headers, flags or compiler changed runs
# again. Depend mode: ccache reads the headers from the compiler's own
# dependency file, instead of running the preprocessor once more on a miss
# (on a cold build, a second preprocessing of every file).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
