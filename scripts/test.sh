#!/usr/bin/env bash
# Builds everything and runs every test:
#   1. the whole suite in an AddressSanitizer + UndefinedBehaviorSanitizer build,
#   2. a short libFuzzer run of the Setup dialog's port entry,
#   3. the whole suite in the release build, with the end-to-end tests of the
#      real executables, the memcheck run, the Debian package test and the
#      real-driver suite (the tester on the 8250 UART and the FTDI USB-serial
#      driver in a QEMU guest; tests/realdrivers), which runs in this pass
#      only, as it takes about a minute.
# All three builds treat compiler warnings as errors (SKARVEL_WERROR).
# Each ctest run ends with the tests that skipped; with CI=true a skip fails
# the run (scripts/ctest.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
asan=${SKARVEL_ASAN_BUILD_DIR:-$root/build-asan}
# QEMU, busybox and cpio: the real-driver suite's guest; lintian, man-db and
# appstream: the package test; Orca, pyatspi, the AT-SPI bus, a session bus
# and weston: the screen-reader and Wayland tests (ctest label a11y).
"$root/scripts/deps.sh" clang libclang-rt-dev valgrind desktop-file-utils \
  qemu-system-x86 busybox-static cpio lintian man-db appstream \
  orca python3-pyatspi at-spi2-core dbus-daemon dbus-bin weston

echo "== sanitizer build (ASan + UBSan)"
SKARVEL_BUILD_DIR=$asan "$root/scripts/build.sh" -DSKARVEL_WERROR=ON -DSKARVEL_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$root/scripts/ctest.sh" "$asan" -j2 -LE 'memcheck|package|realdrivers'

echo "== fuzzing"
SKARVEL_WERROR=ON "$root/scripts/fuzz.sh" 20 1

echo "== release build"
SKARVEL_BUILD_DIR=$build "$root/scripts/build.sh" -DSKARVEL_WERROR=ON
"$root/scripts/ctest.sh" "$build" -j2
