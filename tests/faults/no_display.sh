#!/usr/bin/env bash
# The tester started where it can have no display: it ends at once with
# status 1 (not Qt's abort) and one message naming what is missing, before
# it touches its settings file; none of Qt's text about platform plugins.
#
#   no_display.sh SKARVEL
#
# Cases: no display named at all (or an empty name); an X display nobody
# serves; an X display that refuses this client (a server that wants a
# cookie the client lacks).
set -euo pipefail
skarvel=$1
source "$(dirname "$0")/../e2e/lib.sh"
require_tools Xvfb xauth

# A display number no X server holds, by socket file or abstract socket.
free=
for number in $(seq 4200 4299); do
  [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] && continue
  grep -q "/tmp/.X11-unix/X$number\$" /proc/net/unix && continue
  free=$number
  break
done
[[ -n $free ]] || fail "no free display number in 4200-4299"

# A server that takes only clients with its cookie.
server_auth=$tmp/server.xauth
: >"$server_auth"
xauth -q -f "$server_auth" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
: >"$tmp/no-cookie.xauth"
start_xvfb 1024x768 -auth "$server_auth"
guarded=$DISPLAY

no_display="skarvel: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a desktop session, or on a virtual one: xvfb-run skarvel"
unreachable() { echo "skarvel: cannot connect to the X display \"$1\" (is it running, and may this user use it?)"; }

# name | environment beyond PATH and HOME | how standard error must end.
# Before it, only what the X library itself prints of the server's refusal
# ("Authorization required, ..."), which tells the operator why.
cases=(
  "nothing named|-|$no_display"
  "an empty name|DISPLAY=|$no_display"
  "nobody serves :$free|DISPLAY=:$free|$(unreachable ":$free")"
  "the platform chosen, nobody serves :$free|DISPLAY=:$free QT_QPA_PLATFORM=xcb|$(unreachable ":$free")"
  "$guarded refuses this client|DISPLAY=$guarded XAUTHORITY=$tmp/no-cookie.xauth|$(unreachable "$guarded")"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name environment _ <<<"$case"
  expected=${case#*|*|}
  work=$(mktemp -d "$tmp/work.XXXXXX")
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  printf '\x5a' >"$work/Skarvel.cfg"
  [[ $environment == - ]] && environment=
  status=0
  (cd "$work" && exec env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
     ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${LSAN_OPTIONS:+LSAN_OPTIONS=$LSAN_OPTIONS} \
     ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} $environment "$skarvel") \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  [[ $status == 1 ]] || fail "$name: exit status $status, expected 1; it said: $(cat "$work/err")"
  said=$(cat "$work/err")
  [[ $said == "$expected" || $said == *$'\n'"$expected" ]] && ! grep -qiE 'qt\.qpa|plugin|abort' "$work/err" \
    || fail "$name: standard error is
$(cat "$work/err")
expected
$expected"
  [[ ! -s $work/out ]] || fail "$name: it wrote to standard output: $(cat "$work/out")"
  [[ $(od -An -tx1 "$work/Skarvel.cfg" | tr -d ' ') == 5a ]] || fail "$name: the settings file changed"
  echo "ok: $name"
done
