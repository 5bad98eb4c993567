#!/usr/bin/env bash
# Builds everything and runs every test:
#   0. the layout check of every C++ file (scripts/format.sh --check),
#   1. the whole suite in an AddressSanitizer + UndefinedBehaviorSanitizer build,
#   2. a short libFuzzer run of the Setup dialog's port entry and of the
#      lock-file reader,
#   3. the static analysis of the project's sources with clang-tidy
#      (scripts/tidy.sh, on the release build's compile_commands.json), and
#      the whole suite in the release build, with the end-to-end tests of the
#      real executables and, in this pass only, as they are slow: the
#      memcheck run, the Debian package (label package: the source package
#      built by sbuild in a clean root of this release, then hardening-check,
#      blhc, lintian, a second build that must give the same bytes,
#      piuparts and autopkgtest; tests/release) and the real-driver suite (the tester on the 8250 UART, the FTDI,
#      CH340, PL2303 and CP210x USB-serial drivers and cdc-acm in a QEMU
#      guest, the last four through adapters emulated over USB/IP and the
#      kernel's gadget serial function; tests/realdrivers, about 4 minutes),
#   4. all of the above again in a root of the other release the project is
#      proved on (Debian 12 "bookworm" and 13 "trixie"), made with mmdebstrap
#      from the package source apt here uses, and kept in ~/.cache/skarvel
#      for the next run while its package list is unchanged
#      (scripts/test-release.sh).
# Every compile goes through ccache (~/.cache/ccache), and clang-tidy's
# results are kept per file (~/.cache/skarvel/tidy): a second run, from this
# clone or another, redoes only what a change touched. A run on a fresh
# machine does everything.
# All three builds treat compiler warnings as errors (SKARVEL_WERROR); the
# sanitizer and the release build carry line tables, not full debug
# information (SKARVEL_DEBUG_INFO=lines): their reports and backtraces have
# every function and line, and they compile in less time.
# Each ctest run ends with the tests that skipped; with CI=true a skip fails
# the run (scripts/ctest.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
asan=${SKARVEL_ASAN_BUILD_DIR:-$root/build-asan}
# Beyond what building and running need (scripts/deps.sh):
#   GoogleTest; x11-utils (xprop, xwininfo) and openbox for the window tests;
#   the Liberation and Noto faces the status text must fit in; clang and its
#   runtime for the fuzz build; valgrind for memcheck; QEMU, busybox, cpio
#   and xz-utils (Debian 13's kernel modules come compressed) for the
#   real-driver suite's guest (busybox also loads the gadget's modules in
#   it; the guest's kernel and modules come from Debian's kernel package);
#   for the Debian package's tests, Debian's own tools: dpkg-dev (the source
#   package), mmdebstrap (the clean root), sbuild, uidmap and iproute2 (the build in
#   it, unshare mode), devscripts (hardening-check), blhc, lintian,
#   appstream and desktop-file-utils, diffoscope-minimal (explains two builds
#   that differ), piuparts and autopkgtest; mount (a minimal Debian testing
#   root no longer has it); Orca, pyatspi, the AT-SPI bus, a session bus and weston for the
#   screen-reader and Wayland tests (ctest label a11y); python3, which the
#   layering check and the AT-SPI probe run on; Qt's GTK platform theme, whose
#   Adwaita and Adwaita-dark palettes (built into GTK 3) the pictures test
#   and the dark window's end-to-end test run on; clang-format and clang-tidy
#   for the layout check and the static analysis (each release its own);
#   ccache, which every build goes through.
"$root/scripts/deps.sh" libgtest-dev x11-utils openbox fonts-liberation2 fonts-noto-core \
  clang libclang-rt-dev valgrind qemu-system-x86 busybox-static cpio xz-utils \
  dpkg-dev mmdebstrap sbuild uidmap iproute2 devscripts blhc lintian appstream desktop-file-utils diffoscope-minimal \
  piuparts autopkgtest mount \
  orca python3 python3-pyatspi at-spi2-core dbus-daemon dbus-bin weston qt6-gtk-platformtheme \
  clang-format clang-tidy ccache
# test.sh --install: only that (scripts/test-release.sh's roots, for one).
[[ ${1:-} == --install ]] && exit 0

# The Windows leg runs on Debian 13, whose Qt 6.8 the Windows build's Qt is
# built from and whose Wine 10 runs it (scripts/windows.sh): in the pass on
# Debian 13, the machine's own or the root's.
windows_release=trixie
this_release=$(bash "$root/scripts/debian-root.sh" --host-release)
# test.sh --prepare: also what the Windows leg needs, made ready before it
# runs (the Debian 13 root's preparation, scripts/test-release.sh): Wine and
# the tools it is driven with, and Qt for Windows (windows.sh --prepare).
if [[ ${1:-} == --prepare ]]; then
  [[ $this_release != "$windows_release" ]] || bash "$root/scripts/windows.sh" --prepare
  exit 0
fi

# What both builds of this script are configured with; test.sh
# --release-build makes only the release build, as below (scripts/soak.sh).
flags=(-DSKARVEL_WERROR=ON -DSKARVEL_DEBUG_INFO=lines)
if [[ ${1:-} == --release-build ]]; then SKARVEL_BUILD_DIR=$build exec "$root/scripts/build.sh" "${flags[@]}"; fi

# Each stage says how long it took, so that a slow one shows in CI's log.
began=$SECONDS stage_began=
stage() {
  [[ -n $stage_began ]] && echo "-- took $((SECONDS - stage_began)) s"
  stage_began=$SECONDS
  [[ $# -gt 0 ]] && echo "== $*"
  return 0
}
stage "layout of the C++ files (scripts/format.sh --check)"
"$root/scripts/format.sh" --check

# The sanitizer build compiles the code only to run it: each library and
# program of several files, the tests' among them, is a unity build (CMake's
# CMAKE_UNITY_BUILD and SKARVEL_UNITY_TESTS, tests/CMakeLists.txt), whose
# files share one parse of the Qt and GoogleTest headers; the release build
# below compiles every file alone.
stage "sanitizer build (ASan + UBSan)"
SKARVEL_BUILD_DIR=$asan "$root/scripts/build.sh" "${flags[@]}" \
  -DSKARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON -DSKARVEL_UNITY_TESTS=ON

# From here on, what the later stages need is made beside the sanitizer
# suite, the fuzzers, the release build and the analysis: the Debian
# package's roots (scripts/deb.sh --roots), the other release's root, made or
# brought up to date and given what this script needs (scripts/test-release.sh
# --prepare), and the release build. The suite spends most of its time
# waiting (for a display, a pseudo-terminal, a reply), the roots for the
# mirror and the disk; each takes the processor time the others leave. What
# runs beside a stage yields to it: the roots run at nice 10, the release
# build at 19, so that the suite and the fuzzers run as they would alone.
# The roots are kept for the next run, and are ready before the release
# suite starts, which runs without them beside.
others=()
if [[ -z ${SKARVEL_RELEASE_PASS:-} ]]; then
  host=$(bash "$root/scripts/debian-root.sh" --host-release)
  for release in bookworm trixie; do
    [[ $release == "$host" ]] || others+=("$release")
  done
fi
mkdir -p "$build"
preparing=() prepared=()
stop_preparing() { for pid in "${preparing[@]}"; do kill -- "-$pid" 2>/dev/null || true; done; }
trap stop_preparing EXIT
# A session of its own is also a scheduling group of its own where the
# kernel groups by session (autogroup, on in Debian's kernels): the processor
# is shared between the groups first, whatever the niceness inside them, so
# the group is given the niceness too (its /proc/self/autogroup).
prepare() { # prepare WHAT NICENESS COMMAND ...: COMMAND in a session of its own, its output in the build folder
  local what=$1 niceness=$2; shift 2
  setsid bash -c '{ echo "$0" >/proc/self/autogroup; } 2>/dev/null || true; exec nice -n "$0" "$@"' "$niceness" "$@" \
    >"$build/prepare-${what//[^A-Za-z0-9]/-}.log" 2>&1 &
  preparing+=($!) prepared+=("$what")
}
prepare "the release build" 19 bash "$root/scripts/test.sh" --release-build
prepare "the Debian package's roots" 10 bash "$root/scripts/deb.sh" --roots
for release in "${others[@]}"; do
  prepare "the $release root" 10 bash "$root/scripts/test-release.sh" --prepare "$release"
done
# In the root of Debian 13, its preparation made this ready already, and this
# finds it kept.
if [[ $this_release == "$windows_release" ]]; then
  prepare "what the Windows leg needs" 10 bash "$root/scripts/test.sh" --prepare
fi

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$root/scripts/ctest.sh" "$asan" -j2 -LE 'memcheck|package|realdrivers'

stage "fuzzing"
SKARVEL_WERROR=ON "$root/scripts/fuzz.sh" 20 1

# The release build, started beside the sanitizer suite (the first made
# ready), and what it printed.
stage "release build"
rc=0
wait "${preparing[0]}" || rc=$?
cat "$build/prepare-the-release-build.log"
[[ $rc == 0 ]] || { echo "test.sh: the release build failed" >&2; exit 1; }
preparing=("${preparing[@]:1}") prepared=("${prepared[@]:1}")

# Each release with its own clang-tidy: Debian 12's 14 and Debian 13's 19
# find different things (19 has misc-const-correctness and follows
# optionals).
stage "static analysis of the release build's sources (scripts/tidy.sh)"
"$root/scripts/tidy.sh" "$build"

for i in "${!preparing[@]}"; do
  waited=$SECONDS log="$build/prepare-${prepared[$i]//[^A-Za-z0-9]/-}.log"
  if ! wait "${preparing[$i]}"; then
    cat "$log"
    echo "test.sh: ${prepared[$i]} could not be made ready" >&2
    exit 1
  fi
  echo "${prepared[$i]} made ready beside the build and the analysis (waited $((SECONDS - waited)) s for it)"
  grep -E ' made: | kept ' "$log" | sed 's/^/  /' || true
done
preparing=()

stage "the whole suite in the release build"
"$root/scripts/ctest.sh" "$build" -j2

if [[ $this_release == "$windows_release" ]]; then
  stage "the Windows programs and their tests under Wine (scripts/windows.sh --test)"
  SKARVEL_HOST_SIM=$build/tools/skarvel-sim bash "$root/scripts/windows.sh" --test -DSKARVEL_WERROR=ON
fi

# The same script again in the root of each other release that the project
# is proved on (scripts/test-release.sh), unless this is that run.
for release in "${others[@]}"; do
  stage "the whole suite in a $release root"
  bash "$root/scripts/test-release.sh" "$release"
done
stage
echo "test.sh: every stage passed in $((SECONDS - began)) s"
