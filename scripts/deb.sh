#!/usr/bin/env bash
# Makes the Debian package of a build folder (default build/) in OUT_DIR
# (default BUILD_DIR/pkg) and prints its path. Every time in the package is
# the time of the last commit (SOURCE_DATE_EPOCH, unless it is set already),
# so two builds of one commit, wherever and whenever they run, give the same
# bytes.
#
#   deb.sh [BUILD_DIR [OUT_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$build/pkg}
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  # safe.directory: a checkout owned by another user (a CI volume) still
  # gives its commit time.
  SOURCE_DATE_EPOCH=$(git -c safe.directory='*' -C "$root" log -1 --format=%ct 2>/dev/null) \
    || { echo "deb.sh: no git history here; set SOURCE_DATE_EPOCH for a reproducible package" >&2; SOURCE_DATE_EPOCH=$(date +%s); }
fi
export SOURCE_DATE_EPOCH
rm -rf "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >&2
ls "$out"/*.deb
