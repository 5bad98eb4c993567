#!/usr/bin/env bash
# Configures and builds the tester and all its tests into build/ (or
# $SKARVEL_BUILD_DIR). The tests are switched on whatever the folder's cache
# says: run.sh builds the same folder without them.
# Every compile goes through ccache when it is installed (scripts/caches.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
source "$root/scripts/caches.sh"
use_ccache "$root"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${ccache_launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
