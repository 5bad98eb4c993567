#!/usr/bin/env bash
# Start, identify, a chip selection, "Ende": the real tester under valgrind's
# memcheck on a virtual display against the simulated programmer. Fails on any
# memcheck error or definite leak that the suppressions do not name.
#
#   memcheck.sh SKARVEL SKARVEL_SIM SUPPRESSIONS LOG_DIR
set -euo pipefail
skarvel=$1 sim=$2 supp=$3 logs=$4
source "$(dirname "$0")/../e2e/lib.sh"
require_tools Xvfb xdotool valgrind

start_xvfb
start_sim "$sim"
mkdir -p "$logs"
log=$logs/memcheck.log
extra_log=$log
# Under memcheck the start takes seconds, not milliseconds: wait up to 3 min.
start_tester 1800 valgrind --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite \
  --child-silent-after-fork=yes --num-callers=40 \
  --suppressions="$supp" --log-file="$log" "$skarvel"
wait_for_bytes 1 300
click "${ICSP[@]}"
wait_for_bytes 4 300
end_tester 1200
expect_settings_byte 00
grep -E "ERROR SUMMARY|definitely lost" "$log"
echo "memcheck log: $log"
echo "PASS"
