#!/usr/bin/env bash
# Runs ctest on one build folder and names every test that skipped: a whole
# test that ctest did not run (a script's exit 77 when a tool is missing,
# GoogleTest's SKIPPED) and each QtTest function that skipped inside a test
# that passed (QSKIP: not root, no unprivileged user, no tmpfs).
# Locally a skip stays a skip, named in a summary line. With CI=true any skip
# fails the run: a check that did not run proves nothing.
#
#   ctest.sh BUILD_DIR [CTEST_ARGS ...]
set -euo pipefail
dir=$1; shift
out=$dir/Testing/ctest-output.txt
mkdir -p "$dir/Testing"
rm -f "$dir/Testing/Temporary/LastTest.log"

rc=0
ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$out" || rc=$?

# "The following tests did not run:" lists them as "<tab>  12 - name (Skipped)".
mapfile -t skipped < <(sed -n '/^The following tests did not run:/,/^$/ s/^[[:space:]]*[0-9]* - //p' "$out")
# The full output of every test is in LastTest.log: "N/M Test: name", then
# the output between "Output:" and "<end of output>".
log=$dir/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  mapfile -t -O "${#skipped[@]}" skipped < <(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
    /^Output:$/ { output = 1; next }
    /^<end of output>$/ { output = 0 }
    output && /^SKIP   : / { line = $0; sub(/^SKIP   : /, "", line); print name ": " line }' "$log")
fi

if [[ ${#skipped[@]} -eq 0 ]]; then
  echo "skipped: none"
elif [[ ${CI:-} == true ]]; then
  echo "FAILED: ${#skipped[@]} skipped in CI, where every test has to run:"
  printf '  %s\n' "${skipped[@]}"
  [[ $rc -ne 0 ]] || rc=1
else
  echo "skipped: ${#skipped[@]} (a failure with CI=true):"
  printf '  %s\n' "${skipped[@]}"
fi
exit "$rc"
