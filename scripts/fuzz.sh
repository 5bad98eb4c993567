#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a short while on a
# scratch copy of its checked-in corpus. Usage: fuzz.sh [seconds [seed]]
# A seed of 0 (the default) is a fresh random one each run; the test script
# passes a fixed seed, so that its run is the same every time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-20}
seed=${2:-0}
# Debian's clang only recommends its runtime (sanitizers, libFuzzer);
# libclang-rt-dev is the one that matches the default clang, whatever its version.
"$root/scripts/deps.sh" clang libclang-rt-dev
# SKARVEL_WERROR=ON (the test script's) makes every warning an error.
# Through ccache when it is there, as scripts/build.sh builds.
source "$root/scripts/caches.sh"
use_ccache "$root"
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ "${ccache_launcher[@]}" \
  -DSKARVEL_WERROR="${SKARVEL_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
# The port entry and the lock-file reader; a lock file's inputs are longer
# than the most its reader reads, so that the longer ones are fuzzed too.
# Each fuzzer is one process on one core: the two run at once.
fuzz() { # fuzz TARGET MAX_LEN: one run, its log in the build folder
  local target=$1 max_len=$2 corpus status=0
  corpus=$(mktemp -d)
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  "$build/${target}_fuzz" -max_total_time="$seconds" -seed="$seed" -max_len="$max_len" -timeout=5 \
    -artifact_prefix="$build/$target-" "$corpus" >"$build/$target.log" 2>&1 || status=$?
  rm -rf "$corpus"
  return "$status"
}
targets=(portname:64 lockfile:128)
pids=()
for target in "${targets[@]}"; do
  echo "fuzzing ${target%:*} for ${seconds}s"
  fuzz "${target%:*}" "${target#*:}" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]%:*}
  if wait "${pids[$i]}"; then
    tail -n 1 "$build/$target.log"
    echo "fuzz $target: no crash, hang or bad name"
  else
    tail -n 30 "$build/$target.log"
    echo "fuzz $target: FAILED (see $build/$target.log)"
    failed=1
  fi
done
exit "$failed"
