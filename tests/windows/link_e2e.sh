#!/usr/bin/env bash
# skarvel-link.exe under Wine against the Linux simulated programmer, run
# inside with-sim.sh (which maps its COM name and names it in
# SKARVEL_TEST_COM, a name with nothing behind it in SKARVEL_TEST_MISSING_COM
# and its log in SKARVEL_TEST_SIM_LOG):
#
#   with-sim.sh SKARVEL_SIM [--as N] -- link_e2e.sh SKARVEL_LINK
#   with-sim.sh SKARVEL_SIM --silent -- link_e2e.sh --silent SKARVEL_LINK
#
# Answering programmer: the status text, the commands' bytes as the
# programmer received them, the trace's writes, status 0. Silent programmer
# (--silent): "kein Skarvel gefunden", six read time-outs, status 1. Both:
# the missing COM name's error with Windows' number and status 2; --bind and
# --unbind refused as usage errors (64) with the line that says why;
# --list names the simulator's COM name; --version.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
silent=
[[ ${1:-} == --silent ]] && { silent=1; shift; }
[[ $# == 1 ]] || { echo "usage: link_e2e.sh [--silent] SKARVEL_LINK" >&2; exit 64; }
link=$1
for name in SKARVEL_TEST_COM SKARVEL_TEST_MISSING_COM SKARVEL_TEST_SIM_LOG; do
  [[ -n ${!name:-} ]] || { echo "FAIL: $name is not set: run this through with-sim.sh" >&2; exit 1; }
done
com=${SKARVEL_TEST_COM#COM} missing=${SKARVEL_TEST_MISSING_COM#COM}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/out "$tmp"/err; do [[ -s $f ]] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }; done
  exit 1
}

# skarvel-link.exe ARG...: its output in out and err, its status in `status`.
run() {
  status=0
  bash "$here/wine-run.sh" "$link" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
}
received() { sed -nE 's/^ *[0-9.]+ ms +\+ *[0-9.]+ ms +0x([0-9a-fA-F]{2}).*/\1/p' "$SKARVEL_TEST_SIM_LOG" | tr A-F a-f; }

if [[ -z $silent ]]; then
  # "12 V an" last: its 100 ms wait lets the bytes reach the programmer
  # before the port's close discards the queues.
  run --com "$com" --trace 16F84 "12 V an"
  [[ $status == 0 ]] || fail "--com $com ended with status $status"
  grep -qx 'Skarvel gefunden,Software: V2 R3 Hardware: V2' "$tmp/out" || fail "no status text of an identified programmer"
  got=$(received | tr '\n' ' ')
  [[ $got == "01 02 00 00 04 " ]] || fail "the programmer received $got, expected 01 02 00 00 04"
  traced=$(sed -nE 's/^skarvel\.wire: +[0-9.]+ ms  write 0x([0-9a-f]{2})$/\1/p' "$tmp/err" | tr '\n' ' ')
  [[ $traced == "$got" ]] || fail "the trace wrote \"$traced\", the programmer received \"$got\""
  echo "--com $com: identified, sent $got"
else
  run --com "$com" --trace
  [[ $status == 1 ]] || fail "--com $com on a silent line ended with status $status, expected 1"
  grep -qx 'kein Skarvel gefunden' "$tmp/out" || fail "no \"kein Skarvel gefunden\""
  timeouts=$(grep -c 'read timed out' "$tmp/err" || true)
  [[ $timeouts == 6 ]] || fail "$timeouts read time-outs in the trace, expected six"
  [[ $(received | tr '\n' ' ') == "01 " ]] || fail "the silent programmer received $(received | tr '\n' ' ')"
  echo "--com $com: silent line, six time-outs"
fi

run --com "$missing"
[[ $status == 2 ]] || fail "--com $missing (nothing there) ended with status $status, expected 2"
grep -qF 'Unable to open com port (win error code: 2)' "$tmp/out" "$tmp/err" || fail "no error 2 for COM$missing"

for args in "--bind 3 COM4" "--unbind 3"; do
  # shellcheck disable=SC2086
  run $args
  [[ $status == 64 ]] || fail "$args ended with status $status, expected the usage status 64"
  [[ -s $tmp/err ]] || fail "$args said nothing on standard error"
done

run --list
[[ $status == 0 ]] || fail "--list ended with status $status"
grep -qE "^COM$com\\b" "$tmp/out" || fail "--list does not name COM$com"

run --version
[[ $status == 0 && -s $tmp/out ]] || fail "--version ended with status $status"
echo "PASS"
