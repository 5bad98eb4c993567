#!/usr/bin/env bash
# Runs the test suites again and again on a busy machine, to find the tests
# that fail under load: each run is ctest over the release build, beside two
# processes that keep two cores busy for the whole soak. At the end it names
# every test that failed, in how many runs and which; each run's output is
# kept in BUILD_DIR/soak/run-N.log. A tool for developers, not a stage of
# the test script.
#
#   soak.sh [-n RUNS] [--release RELEASE] [CTEST_ARGS ...]
#
# RUNS defaults to 10. CTEST_ARGS default to -j2 -LE package: every suite but
# the Debian package's (sbuild, lintian, piuparts and autopkgtest, which take
# ten minutes a run and judge no time); give -L package to soak those too.
# With --release (bookworm or trixie) the soak runs in that release's root
# (scripts/test-release.sh), unless that is this machine's release. The
# build folder is build/ (or $SKARVEL_BUILD_DIR), built first as the test
# script builds it. Ends with status 1 when any run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
runs=10 release=
while [[ $# -gt 0 ]]; do
  case $1 in
    -n) runs=$2; shift 2 ;;
    --release) release=$2; shift 2 ;;
    *) break ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "soak.sh: -n wants a number of runs, not '$runs'" >&2; exit 64; }
args=("$@")
[[ ${#args[@]} -gt 0 ]] || args=(-j2 -LE package)

if [[ -n $release && $release != "$(bash "$root/scripts/debian-root.sh" --host-release)" ]]; then
  exec bash "$root/scripts/test-release.sh" "$release" bash scripts/soak.sh -n "$runs" "${args[@]}"
fi

# What the suites need, and the release build, as the test script installs
# and builds them.
SKARVEL_BUILD_DIR=$build bash "$root/scripts/test.sh" --release-build

busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_busy EXIT
for _ in 1 2; do
  bash -c 'while :; do :; done' &
  busy+=($!)
done

logs=$build/soak
rm -rf "$logs"
mkdir -p "$logs"
declare -A failed_in=()
began=$SECONDS
for run in $(seq "$runs"); do
  run_began=$SECONDS
  rc=0
  ctest --test-dir "$build" --output-on-failure --no-tests=error "${args[@]}" >"$logs/run-$run.log" 2>&1 || rc=$?
  # "The following tests FAILED:" lists them as "<tab>  12 - name (Failed)",
  # and a later ctest (Debian 13's) adds the test's labels after it.
  mapfile -t failed < <(sed -En '/^The following tests FAILED:/,/^$/ s/^[[:space:]]*[0-9]+ - (.*) \([A-Za-z ]+\)( [A-Za-z0-9_; ]*)?$/\1/p' \
    "$logs/run-$run.log")
  [[ $rc == 0 || ${#failed[@]} -gt 0 ]] || failed=("(ctest itself, status $rc)")
  for test in "${failed[@]}"; do failed_in[$test]+=" $run"; done
  echo "soak run $run of $runs: $((SECONDS - run_began)) s, load $(cut -d' ' -f1-3 /proc/loadavg)," \
    "${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
done

echo "soak: $runs runs in $((SECONDS - began)) s beside two busy processes; logs in $logs"
if [[ ${#failed_in[@]} -eq 0 ]]; then
  echo "soak: no test failed"
  exit 0
fi
for test in "${!failed_in[@]}"; do
  set -- ${failed_in[$test]}
  echo "soak: $test failed in $# of $runs runs (run$([[ $# -gt 1 ]] && echo s)${failed_in[$test]})"
done | sort
exit 1
