#!/usr/bin/env bash
# The real-driver suite: the tester on the Linux 8250 UART (ttyS1) and on the
# FTDI USB-serial driver (ttyUSB0) in a QEMU guest; then, in the same guest,
# on the CH340, PL2303 and CP210x drivers and cdc-acm, through adapters that
# this build emulates over USB/IP (usbdevice.cpp), and on cdc-acm with the
# kernel's own gadget serial function as the device (see guest.sh).
#
#   vm.sh SKARVEL SKARVEL_SIM SKARVEL_LINK GUEST_WINDOW WORK_DIR USB_DEVICE
#
# The guest boots Debian's own kernel with a busybox initramfs (guest-image.sh,
# kept with the project's other caches, outside the checkout, where the next
# run from any clone finds it: $SKARVEL_CACHE_DIR/realdrivers/RELEASE, by
# default ~/.cache/skarvel/realdrivers/bookworm or .../trixie), mounts the host's / read-only under a tmpfs
# overlay and runs guest.sh there, which drives this build's programs. On the
# host, three simulated programmers sit at the far ends of the lines: "uart"
# behind the 16550 of ttyS1, "usb" behind QEMU's FTDI adapter, and "mute", a
# silent one that the adapter is plugged to for the pull during a handshake.
# The host pulls and plugs the adapter (QMP device_del/device_add) when the
# guest asks, and afterwards checks what the programmers received and what
# QEMU traced of the modem lines: every write to the UART's modem-control
# register and every FTDI modem-control request. The guest stamps that trace
# with numbered marks (writes to the UART's scratch register), so each check
# looks at the lines between two steps. Nothing about timing is judged here:
# without KVM the guest's clock is stretched.
#
# On a machine where it cannot run, the suite fails with a message saying why;
# it never skips.
set -euo pipefail
skarvel=$(realpath "$1") sim=$(realpath "$2") link=$(realpath "$3") window=$(realpath "$4")
work=$(realpath -m "$5") usbdevice=$(realpath "$6")
here=$(cd "$(dirname "$0")" && pwd)
started=$(date +%s%N)

packages="qemu-system-x86 busybox-static cpio"
for tool in qemu-system-x86_64 busybox cpio apt-get Xvfb xdotool; do
  command -v "$tool" >/dev/null \
    || { echo "FAIL: $tool is missing; install what the suite needs with: bash scripts/deps.sh $packages"; exit 1; }
done

run=$work/run
rm -rf "$run"
mkdir -p "$run/share" "$run/config"
pids=()
qemu_pid=
cleanup() {
  [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
failures=0
expect() { # expect NAME GOT WANTED
  if [[ $2 == "$3" ]]; then echo "PASS $1"; else echo "FAIL $1: got '$2', expected '$3'"; failures=$((failures + 1)); fi
}
die() {
  echo "FAIL: $*"
  for f in "$run"/console.log "$run"/share/guest.log; do [[ -f $f ]] && { echo "--- $f"; tail -n 60 "$f"; }; done
  exit 1
}

release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
guest_cache=${SKARVEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/skarvel}/realdrivers/$release
mkdir -p "$guest_cache"
# One run at a time makes the kernel and the initramfs; another waits.
exec 7>"$guest_cache.lock"
flock 7
mapfile -t image < <(bash "$here/guest-image.sh" "$guest_cache" 7>&-) || true
flock -u 7
[[ ${#image[@]} == 2 && -s ${image[0]} && -s ${image[1]} ]] \
  || die "no guest kernel and initramfs (guest-image.sh failed; apt-get download needs Debian's package lists: apt-get update)"

# The three programmers, bound in a config folder of the run's own.
declare -A pty
for who in uart usb mute; do
  case $who in uart) com=2 opts=() ;; usb) com=3 opts=() ;; mute) com=4 opts=(--silent) ;; esac
  XDG_CONFIG_HOME=$run/config "$sim" --com $com "${opts[@]}" >"$run/sim-$who.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $run/sim-$who.log ]] && break; sleep 0.05; done
  pty[$who]=$(sed -nE '1s/^COM[0-9]+ is (\/dev\/pts\/[0-9]+) .*/\1/p' "$run/sim-$who.log")
  [[ -n ${pty[$who]} ]] || die "skarvel-sim ($who) did not start: $(cat "$run/sim-$who.log")"
done
received() { sed -nE 's/^ *[0-9.]+ ms +\+ *[0-9.]+ ms +0x([0-9a-f]{2}).*/\1/p' "$run/sim-$1.log" | tr '\n' ' '; }

cat >"$run/share/params.sh" <<PARAMS
skarvel=$skarvel
link=$link
window=$window
usbdevice=$usbdevice
lib=$here/../e2e/lib.sh
PARAMS

# QMP over two FIFOs that both ends keep open.
mkfifo "$run/qmp.in" "$run/qmp.out"
exec {qmp_in}<>"$run/qmp.in" {qmp_out}<>"$run/qmp.out"
qmp() {
  echo "$1" >&$qmp_in
  local line
  while read -r -t 60 line <&$qmp_out; do
    echo "$line" >>"$run/qmp.log"
    [[ $line == *'"return"'* ]] && return 0
    [[ $line == *'"error"'* ]] && return 1
  done
  return 1
}
qmp_event() { # waits for an event named $1
  local line
  while read -r -t 60 line <&$qmp_out; do
    echo "$line" >>"$run/qmp.log"
    [[ $line == *"\"event\": \"$1\""* ]] && return 0
  done
  return 1
}

boot_started=$(date +%s%N)
# A guest that hangs is ended after ten minutes, well inside ctest's limit,
# so that nothing of it outlives the test. QEMU emulates every instruction
# (TCG): the KVM of the project's machines is a PVM host (kvm-pvm, with no
# hardware virtualisation under it), on which Debian's kernel printed
# nothing on its console in five minutes (2026-12-19).
timeout --kill-after=10 600 qemu-system-x86_64 -machine pc,accel=tcg -m 1024 -smp 1 -nodefaults -no-user-config \
  -display none -no-reboot \
  -kernel "${image[0]}" -initrd "${image[1]}" \
  -append "console=ttyS0 panic=-1 skarvel.run=$here/guest.sh skarvel.arg=$run/share" \
  -chardev file,id=con,path="$run/console.log" -serial chardev:con \
  -chardev serial,id=s1,path="${pty[uart]}" -serial chardev:s1 \
  -device qemu-xhci,id=xhci \
  -chardev serial,id=u1,path="${pty[usb]}" -chardev serial,id=u2,path="${pty[mute]}" \
  -device usb-serial,id=ftdi,bus=xhci.0,chardev=u1 \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$run/share",mount_tag=scratch,security_model=none,multidevs=remap \
  -chardev pipe,id=qmp,path="$run/qmp" -mon chardev=qmp,mode=control \
  -trace serial_write -trace usb_serial_handle_control -D "$run/trace.log" \
  >"$run/qemu.log" 2>&1 &
qemu_pid=$!
read -r -t 60 greeting <&$qmp_out || die "QEMU did not start: $(cat "$run/qemu.log")"
qmp '{"execute": "qmp_capabilities"}' || die "QMP refused"

# The guest asks for pulls and plugs with files req.N and waits for ack.N.
plug() { qmp "{\"execute\": \"device_add\", \"arguments\": {\"driver\": \"usb-serial\", \"id\": \"ftdi\", \"bus\": \"xhci.0\", \"chardev\": \"$1\"}}"; }
pull() { qmp '{"execute": "device_del", "arguments": {"id": "ftdi"}}' && qmp_event DEVICE_DELETED; }
handled=0
booted=
last_pull=
while kill -0 "$qemu_pid" 2>/dev/null; do
  [[ -z $booted && -f $run/share/guest.log ]] && booted=$(date +%s%N)
  next=$run/share/req.$((handled + 1))
  if [[ -f $next ]]; then
    request=$(cat "$next")
    echo "host: $request" >>"$run/requests.log"
    # The emulated adapters come last, after the guest's last pull.
    [[ $request == pull ]] && last_pull=$(date +%s%N)
    case $request in
      pull) pull ;;
      "plug usb") plug u1 ;;
      "plug mute") plug u2 ;;
      "pull on identify")
        # The handshake waits about a quarter of a second for the answer
        # that the mute programmer never sends. The guest is stopped the
        # moment the identify byte arrives, so that the pull lands inside
        # that wait whatever the host's speed: a stopped guest's clock
        # stands still. The moment is the programmer's own line about the
        # byte, which wakes this loop (tail follows the log by inotify): a
        # poll that started a sed every 10 ms came, on a busy machine, after
        # the wait had ended.
        exec {follow}< <(exec tail -n +1 -s 0.01 -f "$run/sim-mute.log")
        follower=$!
        while IFS= read -r -t 600 -u "$follow" line; do
          [[ $line =~ ^\ *[0-9.]+\ ms\ +\+\ *[0-9.]+\ ms\ +0x01 ]] && break
        done
        qmp '{"execute": "stop"}' && pull && qmp '{"execute": "cont"}'
        status=$?
        kill "$follower" 2>/dev/null || true
        exec {follow}<&-
        (exit $status) ;;
      *) echo "host: unknown request $request" >>"$run/requests.log" ;;
    esac
    echo "$?" >"$run/share/ack.$((handled + 1))"
    handled=$((handled + 1))
    continue
  fi
  sleep 0.02
done
wait "$qemu_pid" || true
qemu_pid=
boot_ended=$(date +%s%N)

[[ -f $run/share/guest.log ]] || die "the guest ran nothing"
echo "--- guest"
cat "$run/share/guest.log"
grep -q '^guest: end$' "$run/share/guest.log" || die "the guest did not finish"
failures=$(grep -c '^FAIL' "$run/share/guest.log" || true)

echo "--- host"
# What each programmer received, in order, over the whole run.
expect_bytes() { expect "bytes at the $1 programmer" "$(received "$1")" "$2"; }
expect_bytes uart "01 02 27 00 04 01 04 05 0e 05 01 0d "
expect_bytes usb "01 02 23 00 0d 01 04 05 02 00 00 01 05 01 "
expect_bytes mute "01 "
# The two bytes that CTS held in the UART's output queue: sent once, when
# they were kept; never after "clear both buffers".
expect "bytes held by CTS that reached the uart programmer" "$(grep -o '0e 05' <<<"$(received uart)" | wc -l)" 1

# QEMU 11 traces a register write as "serial_write [0x04] <- 0x01", older
# ones as "serial_write write addr 0x04 val 0x01": read in the older form.
# The trace, cut at the guest's marks: "mark N" lines, and the modem lines of
# both devices after each write, as "uart DTR RTS" / "ftdi DTR RTS" (1 = on);
# and each write of line settings, as "uart-line" (the line-control register)
# / "ftdi-line" (the requests for rate, data format and flow control).
dtr=0 rts=0
while read -r line; do
  value=$((${line##* }))
  case $line in
    *"serial_write write addr 0x07 val"*) echo "mark $value" ;;
    *"serial_write write addr 0x04 val"*) echo "uart $((value & 1)) $(((value >> 1) & 1))" ;;
    *"serial_write write addr 0x03 val"*) echo "uart-line" ;;
    *"usb_serial_handle_control"*"got control 0x4001,"*)
      ((value & 0x100)) && dtr=$((value & 1))
      ((value & 0x200)) && rts=$(((value >> 1) & 1))
      echo "ftdi $dtr $rts" ;;
    *"usb_serial_handle_control"*"got control 0x400"[234]","*) echo "ftdi-line" ;;
  esac
done < <(sed -E 's/serial_write \[(0x[0-9a-f]+)\] <- (0x[0-9a-f]+)/serial_write write addr \1 val \2/' "$run/trace.log" |
  grep -E 'serial_write write addr 0x0[347]|got control 0x400[1234],') >"$run/lines.log"

# lines DEVICE FROM TO: the modem-line writes to DEVICE between marks FROM and TO.
lines() { awk -v dev="$1" -v from="$2" -v to="$3" '
  BEGIN { on = (from == 0) }
  $1 == "mark" { if ($2 == from) on = 1; else if ($2 == to) on = 0; next }
  on && $1 == dev { print $2 " " $3 }' "$run/lines.log"; }
# last DEVICE FROM TO: the state after the last write in that stretch.
last() { lines "$@" | tail -n 1; }
# The stretches the guest marked: open, a command, Setup "Hardware", Setup
# "None", another program's open, the next command; on the UART (marks
# 10-16) and on the FTDI adapter (20-26).
for dev in uart ftdi; do
  base=$([[ $dev == uart ]] && echo 10 || echo 20)
  while read -r step from to expected; do
    got=$(last $dev $((base + from)) $((base + to)))
    # A step that writes nothing leaves the state as it was.
    [[ -z $got ]] && got=$(lines $dev 0 $((base + to)) | tail -n 1)
    expect "$dev modem lines (DTR RTS) traced after $step" "$got" "$expected"
  done <<'STEPS'
open            0 1 0 0
command         1 2 0 0
Setup_Hardware  2 3 0 1
Setup_None      3 4 0 0
other_open      4 5 1 1
next_command    5 6 0 0
STEPS
  # Only the kernel's own raise on open may lift DTR; from the open on, never.
  raised=$(lines $dev $((base + 1)) $((base + 4)) | awk '$1 == 1' | wc -l)
  expect "$dev DTR raises traced while the tester holds the port" "$raised" 0
done
# The raise on open that the kernel makes, before the tester can lower the
# lines: seen, and undone at once. The order is checked, not only the end:
# the first write after the kernel's raise lowers both lines, before any
# line setting; a tester that lowered them only with the line settings would
# end the same, with RTS raised through the line settings.
for dev in uart ftdi; do
  base=$([[ $dev == uart ]] && echo 10 || echo 20)
  echo "note: $dev raises of DTR and RTS traced during the tester's open (the kernel's, undone at once): $(lines $dev $base $((base + 1)) | grep -c '^1 1$')"
  order=$(awk -v dev="$dev" -v from=$base -v to=$((base + 1)) '
    $1 == "mark" { if ($2 == from) on = 1; else if ($2 == to) on = 0; next }
    on && ($1 == dev || $1 == dev "-line") { print }' "$run/lines.log")
  after=$(awk -v raised="$dev 1 1" 'seen { print; exit } $0 == raised { seen = 1 }' <<<"$order")
  expect "$dev first write after the kernel's raise on open" "$after" "$dev 0 0"
done

now=$(date +%s%N)
echo "boot to the guest's script: $(((${booted:-$boot_ended} - boot_started) / 1000000)) ms;" \
     "boot to power-off: $(((boot_ended - boot_started) / 1000000)) ms;" \
     "the emulated adapters: $(((boot_ended - ${last_pull:-$boot_ended}) / 1000000)) ms; whole suite: $(((now - started) / 1000000)) ms"
if [[ $failures != 0 ]]; then
  echo "--- console"; tail -n 30 "$run/console.log"
  echo "FAILED: $failures check(s)"
  exit 1
fi
echo "PASS"
