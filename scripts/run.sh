#!/usr/bin/env bash
# Builds the tester and shows it working: the simulated programmer on a
# pseudo-terminal bound as COM2, and the link identifying it and sending a
# command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
SKARVEL_BUILD_DIR=$build "$root/scripts/build.sh"

"$build/tools/skarvel-sim" --com 2 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
sleep 0.5
"$build/tools/skarvel-link" --com 2 ICSP "5 V an"
sleep 0.2
