#!/usr/bin/env bash
# The tester as a native Wayland client on a headless weston, with no X
# server anywhere: it starts, identifies the simulated programmer, sends a
# command pressed through AT-SPI (Qt's bridge speaks D-Bus on Wayland as on
# X11), and ends on SIGTERM with status 0 and Skarvel.cfg written. Leaves
# weston's screenshot of the identified window in ARTIFACT_DIR.
#
#   wayland.sh SKARVEL SKARVEL_SIM ARTIFACT_DIR
set -euo pipefail
source "$(dirname "$0")/session.sh" "$@"
skarvel=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/lib.sh"
need weston weston-screenshooter identify
need_package qt6-wayland
mkdir -p "$artifacts"

start_atspi   # makes the private XDG_RUNTIME_DIR too
unset DISPLAY QT_QPA_PLATFORM
# weston on a socket of its own name in the private runtime folder. The
# pixman renderer draws in memory, so that the screenshot shows the window;
# --debug lets weston-screenshooter take it.
socket=skarvel-test-$$
weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
  --socket="$socket" --idle-time=0 --debug >"$tmp/weston.log" 2>&1 &
pids+=($!)
extra_log=$tmp/weston.log
for _ in $(seq 300); do [[ -S $XDG_RUNTIME_DIR/$socket ]] && break; sleep 0.1; done
[[ -S $XDG_RUNTIME_DIR/$socket ]] || fail "weston did not start"
export WAYLAND_DISPLAY=$socket

# Under AddressSanitizer the tester's allocations are unwound in full here
# (fast_unwind_on_malloc=0): Qt's Wayland platform sets up its EGL buffer
# integration, and Mesa's DRI driver, loaded through libEGL_mesa for it,
# keeps a buffer of its one-time set-up that is never freed and unloads
# itself at exit. Its own frames are then nameless, and Debian's libraries
# keep no frame pointers, so only a full stack reaches libEGL_mesa, which is
# still loaded and can be named in tests/lsan.supp.
if [[ -n ${ASAN_OPTIONS:-} ]]; then export ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0; fi
start_sim "$sim"
launch_tester "$tmp/work" "$tmp/skarvel.log" "$skarvel"
extra_log=$tmp/skarvel.log
wait_for_bytes 1 300
# Native: Qt's Wayland platform is loaded, its X one is not.
maps=$(cat "/proc/$app/maps")
grep -q 'libqwayland' <<<"$maps" || fail "the tester did not load Qt's Wayland platform"
grep -q 'libqxcb' <<<"$maps" && fail "the tester loaded Qt's X platform"
probe window "Skarvel gefunden,Software: V2 R3 Hardware: V2"

[[ $(probe press "5 V an") == returned ]] || fail "Press on 5 V an"
wait_for_bytes 2 300
got=$(received | tr '\n' ' ')
[[ $got == "01 0d " ]] || fail "the programmer received: $got"

# weston's own picture of its screen; the window is somewhere on it.
(cd "$tmp" && weston-screenshooter >"$tmp/screenshooter.log" 2>&1) || fail "weston-screenshooter: $(cat "$tmp/screenshooter.log")"
shot=$(ls "$tmp"/wayland-screenshot-*.png 2>/dev/null | head -n1)
[[ -n $shot ]] || fail "weston-screenshooter left no picture"
size=$(identify -format '%wx%h' "$shot")
[[ $size == 1024x768 ]] || fail "the screenshot is $size"
mv "$shot" "$artifacts/wayland-identified.png"
echo "Screenshot: $artifacts/wayland-identified.png"

kill -TERM "$app"
expect_clean_end SIGTERM
echo "PASS"
