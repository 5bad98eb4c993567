#!/usr/bin/env bash
# The guest's half of the real-driver suite (see vm.sh): runs as root in the
# guest, on the host's files, and drives this build's programs on ttyS1 (the
# 8250 UART) and ttyUSB0 (the FTDI adapter), then on the adapters emulated
# over USB/IP (CH340, PL2303, CP2102, CDC-ACM) and on the gadget serial
# function's CDC-ACM device. It checks what the guest can
# see (texts, boxes, TIOCMGET, the UART's modem-control register,
# /proc/tty/driver/serial where the kernel has it, stty) and writes
# "PASS ..." / "FAIL ..." lines to guest.log in the shared folder; the host
# checks what reached the programmers and what QEMU traced.
share=$1
exec >"$share/guest.log" 2>&1
source "$share/params.sh"
set -u

check() { # check NAME STATUS DETAIL
  if [[ $2 == 0 ]]; then echo "PASS $1"; else echo "FAIL $1: $3"; fi
}
expect() { # expect NAME GOT WANTED
  [[ $2 == "$3" ]]; check "$1" $? "got '$2', expected '$3'"
}
# A numbered mark in QEMU's trace: a write to the scratch register of the
# UART at 0x2f8 (ttyS1), which its driver never uses after the probe.
mark() { printf "\\x$(printf %02x "$1")" | dd of=/dev/port bs=1 seek=$((0x2ff)) count=1 conv=notrunc status=none; }

# Pulls and plugs are done by the host; each request waits for its answer,
# unless told not to.
requests=0
ask() {
  requests=$((requests + 1))
  echo "$1" >"$share/req.tmp" && mv "$share/req.tmp" "$share/req.$requests"
  [[ ${2:-} == nowait ]] || await $requests
}
await() {
  for _ in $(seq 1200); do [[ -f $share/ack.$1 ]] && return 0; sleep 0.1; done
  echo "FAIL the host did not answer request $1"
}
wait_for() { # wait_for [!] PATH: until PATH is there (or gone)
  local gone=0 path=$1
  [[ $1 == "!" ]] && { gone=1; path=$2; }
  for _ in $(seq 300); do
    if [[ $gone == 0 && -e $path ]] || [[ $gone == 1 && ! -e $path ]]; then return 0; fi
    sleep 0.1
  done
  return 1
}
adapter() { ls /sys/bus/usb-serial/devices 2>/dev/null | head -n1; }

# The tester's window, offscreen, fed one step at a time.
start_window() {
  coproc WINDOW { QT_QPA_PLATFORM=offscreen "$window"; }
  window_pid=$WINDOW_PID
}
# Ends the window and waits until its process has ended. The next window's
# driver is a coprocess of the same name, and bash 5.3 unsets WINDOW when it
# reaps the earlier one: ending only after the next had started (as it can
# on a busy machine), the earlier driver took the next one's pipes away.
stop_window() {
  step quit
  wait "$window_pid" || true
}
step() { # step LINE: sends it, prints the answer, which is also in $answer
  answer=
  [[ -n ${WINDOW[1]:-} ]] || { echo "FAIL the window driver is not running for: $1"; return; }
  echo "$1" >&"${WINDOW[1]}"
  local line
  while IFS= read -r -t 120 line <&"${WINDOW[0]}"; do
    [[ $line == done ]] && break
    echo "  $line"
    answer+=$line$'\n'
  done
}
said() { grep -m1 "^$1 " <<<"$answer" | cut -c$((${#1} + 2))-; }
proc_lines() { # the modem lines /proc/tty/driver/serial shows for ttyS1
  local line
  line=$(grep '^1:' /proc/tty/driver/serial)
  echo "DTR=$([[ $line == *DTR* ]] && echo on || echo off) RTS=$([[ $line == *RTS* ]] && echo on || echo off)"
}
register_lines() { # the modem lines as ttyS1's UART holds them: its modem-control register (0x2f8 + 4)
  local value
  value=$(dd if=/dev/port bs=1 skip=$((0x2fc)) count=1 status=none | od -An -tu1 | tr -d ' ')
  [[ -n $value ]] || { echo "the register could not be read"; return; }
  echo "DTR=$(((value & 1)) && echo on || echo off) RTS=$(((value & 2)) && echo on || echo off)"
}

echo "guest: $(uname -r)"
export XDG_CONFIG_HOME=/tmp/config
mkdir -p $XDG_CONFIG_HOME/skarvel/ports /tmp/work
cd /tmp/work
wait_for /dev/ttyS1 || echo "FAIL no /dev/ttyS1"
wait_for /dev/ttyUSB0 || echo "FAIL no /dev/ttyUSB0: $(dmesg | tail -n 5)"
# COM2 has no link: the default map makes it /dev/ttyS1. COM3 is the adapter.
ln -s /dev/ttyUSB0 $XDG_CONFIG_HOME/skarvel/ports/com3
[[ -r /proc/tty/driver/serial ]] && echo "ttyS1: $(grep '^1:' /proc/tty/driver/serial)"
echo "ttyS1's modem-control register: $(register_lines)"

echo "== the command-line driver through both drivers"
while read -r com device commands; do
  out=$(eval "\"\$link\" --com $com --trace $commands" 2>/tmp/trace.txt); status=$?
  echo "$out"
  cat /tmp/trace.txt
  expect "skarvel-link on $device" "$status $(sed -n 2p <<<"$out")" "0 Skarvel gefunden,Software: V2 R3 Hardware: V2"
  # The wire trace reads the line and the modem lines back from the driver:
  # held off after the open, after the settings, and again before the
  # handshake and before each command.
  expect "the trace on $device reads DTR and RTS back" \
    "$(sed -n 's/^skarvel\.wire: *[0-9.]* ms  \(DTR .*\)/\1/p' /tmp/trace.txt | sort | uniq -c | tr -s ' ')" \
    " $((3 + $(eval "set -- $commands"; echo $#))) DTR off, RTS off"
  grep -q ' ms  line 19200 8N1, RTS/CTS off, XON/XOFF off$' /tmp/trace.txt
  check "the trace on $device reads the line back" $? "$(grep ' ms  line' /tmp/trace.txt)"
  # What a plain termios reader sees of the line the tester left.
  settings=$(stty -F "$device" -a 2>&1 | tr '\n' ' ')
  for flag in "speed 19200 baud" cs8 -parenb -cstopb -crtscts -ixon -ixoff; do
    [[ " $settings " == *[\ \;]"$flag"[\ \;]* ]]; check "stty -F $device shows $flag" $? "$(head -n1 <<<"$settings")"
  done
done <<'CASES'
2 /dev/ttyS1   16F876 "12 V an"
3 /dev/ttyUSB0 16F873 "5 V an"
CASES

echo "== the kernel's console (ttyS0, COM1) is held by the kernel"
out=$("$link" --com 1 2>&1); status=$?
expect "skarvel-link on the console" "$status $(sed -n 2p <<<"$out")" "2 Unable to open com port (win error code: 16)"
expect "skarvel-link on the console: the next step" "$(sed -n 3p <<<"$out")" \
  "/dev/ttyS0 is the kernel's console, which is never opened as a port: bind the programmer's adapter with 'skarvel-link --bind 1 DEVICE'."

echo "== skarvel-link --list: the COM names and the serial devices, from sysfs alone"
out=$("$link" --list 2>&1); status=$?
echo "$out"
expect "skarvel-link --list: the console" "$status $(grep '^COM1 ' <<<"$out")" \
  "0 COM1   /dev/ttyS0  no link: the kernel's console, no port for the programmer"
expect "skarvel-link --list: the UART" "$(grep '^COM2 ' <<<"$out")" "COM2   /dev/ttyS1  no link: a serial port"
[[ $(grep '^COM3 ' <<<"$out") == "COM3   /dev/ttyUSB0  link: a serial port, usb 0403:6001"* ]]
check "skarvel-link --list: the adapter with its USB identity" $? "$(grep '^COM3 ' <<<"$out")"

echo "== the window holds the port: DTR and RTS"
# Marks 10-16 on the UART, 20-26 on the adapter; the host reads the trace
# between them. The window identifies again at each start. "other open" is
# another program's open of the held line (stty, as root, whom the tty's
# exclusive flag does not stop): the kernel raises DTR and RTS, and the next
# command lowers them again.
for com in 2 3; do
  base=$([[ $com == 2 ]] && echo 10 || echo 20)
  dev=$([[ $com == 2 ]] && echo ttyS1 || echo ttyUSB0)
  # The window's port is COM2; COM3 is reached through a link named com2.
  if [[ $com == 3 ]]; then ln -sf /dev/ttyUSB0 $XDG_CONFIG_HOME/skarvel/ports/com2; fi
  # The line left at another rate, so that the tester's open writes its line
  # settings to the UART (the 8250 driver skips a change that changes
  # nothing), and the order of the first writes can be seen.
  stty -F /dev/$dev 9600 || echo "FAIL stty -F /dev/$dev 9600"
  start_window
  mark $base
  step start
  expect "$dev window identified" "$(said status)" "Skarvel gefunden,Software: V2 R3 Hardware: V2"
  mark $((base + 1))
  while IFS='|' read -r action offset wanted; do
    if [[ $action == "other open" ]]; then
      stty -F /dev/$dev -a >/dev/null || echo "FAIL stty -F /dev/$dev could not open the held line"
      mark $((base + offset))
    elif [[ $action != open ]]; then
      step "$action"
      mark $((base + offset))
    fi
    step lines
    expect "$dev TIOCMGET after $action" "$(said lines)" "$wanted"
    # On the UART two more witnesses than the driver's own answer: the
    # chip's register, read past the driver, and the serial driver's table
    # in /proc, which newer kernels no longer have (Debian testing's 7.2
    # has none; QEMU's trace of the register's writes, checked on the host,
    # is a fourth witness).
    if [[ $com == 2 ]]; then
      expect "$dev modem-control register after $action" "$(register_lines)" "$wanted"
      if [[ -r /proc/tty/driver/serial ]]; then
        expect "$dev /proc/tty/driver/serial after $action" "$(proc_lines)" "$wanted"
      fi
    fi
  done <<'STEPS'
open|1|DTR=off RTS=off
click Button7|2|DTR=off RTS=off
setup Hardware|3|DTR=off RTS=on
setup None|4|DTR=off RTS=off
other open|5|DTR=on RTS=on
click Button8|6|DTR=off RTS=off
STEPS
  if [[ $com == 2 ]]; then
    # The UART's clock makes no more than 115200: its driver falls back to
    # the rate it had. The line is taken whole or not at all, so the tester
    # says so and keeps 19200. Parity, which a pseudo-terminal drops, sticks
    # on a UART, each kind of it. (stty opens the held line, so this comes after the checks
    # of the modem lines.)
    step "choose BaudRate 256000"
    expect "ttyS1 a rate the UART cannot make" "$(said 'box error:')" "SetCommState function failed (win error code: 22)"
    expect "ttyS1 rate after the refused one" "$(stty -F /dev/ttyS1 speed)" "19200"
    # Each kind of parity as the kernel's flags say it: mark and space are
    # "stick" parity (cmspar), the bit fixed to 1 (parodd) or 0.
    while read -r parity flags; do
      step "choose Parity $parity"
      expect "ttyS1 $parity parity taken" "$(said 'box error:')" ""
      settings=" $(stty -F /dev/ttyS1 -a | tr '\n;' '  ') "
      missing=
      for flag in $flags "speed 19200 baud"; do [[ $settings == *" $flag "* ]] || missing+=" $flag"; done
      expect "stty -F /dev/ttyS1 after $parity parity lacks" "$missing" ""
    done <<'PARITIES'
Even parenb -parodd -cmspar
Odd parenb parodd -cmspar
Mark parenb parodd cmspar
Space parenb -parodd cmspar
None -parenb
PARITIES
  fi
  # COM1 is the console: not listed.
  step ports
  expect "$dev Setup port list" "$(said ports)" "COM2 COM3"
  if [[ $com == 3 ]]; then
    echo "== the adapter pulled between two commands"
    step "click Button1"
    ask pull
    wait_for ! /dev/ttyUSB0 || echo "FAIL ttyUSB0 still there after the pull"
    step "click Button5"
    expect "a command after the pull" "$(said 'box error:')" "WriteFile function failed (win error code: 5)"
    step ports
    expect "Setup port list without the adapter" "$(said ports)" ""
  fi
  stop_window
  rm -f $XDG_CONFIG_HOME/skarvel/ports/com2
done

echo "== after the replug, connect identifies again"
ask "plug usb"
wait_for /dev/ttyUSB0 || echo "FAIL the adapter did not come back as ttyUSB0: $(adapter)"
out=$("$link" --com 3 "12 V aus" 2>&1)
expect "skarvel-link after the replug" "$(sed -n 2p <<<"$out")" "Skarvel gefunden,Software: V2 R3 Hardware: V2"

echo "== the adapter pulled while the handshake waits for its answer"
ask pull
ask "plug mute"
wait_for /dev/ttyUSB0 || echo "FAIL the adapter did not come back as ttyUSB0: $(adapter)"
ln -sf /dev/ttyUSB0 $XDG_CONFIG_HOME/skarvel/ports/com2
ask "pull on identify" nowait
start_window
step start
pulled=$requests
expect "a handshake cut by the pull" "$(said 'box error:')" "ClearCommError function failed (win error code: 5)"
expect "the window after the cut handshake" "$(said controls)" "connect=on commands=off"
await $pulled
ask "plug usb"
# The window still holds the dead ttyUSB0, so the adapter comes back under
# the next free number; a link through /dev/serial/by-id would follow it
# there, which is what the README advises. Here the link is moved by hand,
# as udev would have moved that one.
for _ in $(seq 300); do [[ -n $(adapter) ]] && break; sleep 0.1; done
echo "the adapter is back as $(adapter)"
ln -sf /dev/$(adapter) $XDG_CONFIG_HOME/skarvel/ports/com2
step "click ToolButton3"
expect "connect after the replug" "$(said status)" "Skarvel gefunden,Software: V2 R3 Hardware: V2"
stop_window

echo "== clear both buffers discards what CTS holds in the UART's output queue"
# Kept, the two bytes reach the programmer once the flow control is dropped;
# cleared, they never do (the host counts them).
rm -f $XDG_CONFIG_HOME/skarvel/ports/com2
start_window
step "held COM2 keep"
step "held COM2 clear"
stop_window

echo "== the whole window on the 8250, on a virtual display"
(
  source "$lib"
  start_xvfb
  # The guest is slow: the window gets a minute to come up where the clicks
  # expect it.
  launch_tester "$tmp/work" "$tmp/skarvel.log" "$skarvel"
  for _ in $(seq 120); do
    alive "$app" || fail "skarvel ended at start: $(cat "$tmp/skarvel.log")"
    window=$(visible_window "$MAIN_TITLE")
    [[ -n $window && $(geometry_of "$window") == "$MAIN_GEOMETRY" ]] && break
    sleep 0.5
  done
  [[ -n $window ]] || fail "no window named \"$MAIN_TITLE\""
  sleep 1
  click "${FIVE_V_ON[@]}"
  sleep 2
  end_tester 300
  expect_settings_byte 00
  echo "PASS the window started identified, took a click and ended with \"Ende\""
) || echo "FAIL the whole window on the 8250 (see above)"

echo "== the emulated adapters: CH340, PL2303, CP2102 and CDC-ACM over USB/IP"
# Each adapter is this build's USB/IP device (usbdevice.cpp) with the
# simulated programmer behind it, plugged into the guest kernel's vhci-hcd
# so that Linux's own driver binds to it. The device logs every control
# request, the DTR/RTS, rate and data format that the driver told it, each
# bulk-out transfer and each byte the programmer took, with its time; the
# rows read that log between marks that this script appends to it.
# QEMU's FTDI adapter goes first, so that the emulated ones are ttyUSB0.
ask pull
wait_for ! /dev/ttyUSB0 || echo "FAIL ttyUSB0 still there after the FTDI adapter's pull"
rm -f $XDG_CONFIG_HOME/skarvel/ports/com3
# The tty of the adapter on vhci-hcd, once its driver has bound.
usb_tty() {
  local t
  for t in /sys/class/tty/ttyUSB* /sys/class/tty/ttyACM*; do
    [[ -e $t && $(readlink -f "$t/device") == */vhci_hcd.0/* || -e $t && $(readlink -f "$t/device") == */dummy_hcd.0/* ]] \
      && { basename "$t"; return 0; }
  done
  return 1
}
await_tty() { for _ in $(seq 300); do usb_tty && return 0; sleep 0.1; done; return 1; }
# /dev/serial/by-id as udev's 60-serial.rules makes it (the guest has no
# udev): usb-<maker>_<product>_<serial>-if<interface>, with -port<n> for a
# usb-serial port, spaces made underscores. Links whose device is gone go.
udev_by_id() {
  local tty=$1 dev iface usb port= id link
  mkdir -p /dev/serial/by-id
  for link in /dev/serial/by-id/*; do [[ -L $link && ! -e $link ]] && rm -f "$link"; done
  dev=$(readlink -f "/sys/class/tty/$tty/device")
  if [[ -f $dev/port_number ]]; then port=-port$(cat "$dev/port_number"); iface=$(dirname "$dev"); else iface=$dev; fi
  usb=$(dirname "$iface")
  id="$(cat "$usb/manufacturer")_$(cat "$usb/product")_$(cat "$usb/serial")"
  link=/dev/serial/by-id/usb-${id// /_}-if$(cat "$iface/bInterfaceNumber")$port
  ln -sfn "../../$tty" "$link"
  echo "$link"
}
# COM2 bound to the adapter as a new user binds it: the stable name that
# skarvel-link --list shows for the adapter, given to skarvel-link --bind.
bind_com2() { # bind_com2 BY-ID
  local listed out
  "$link" --unbind 2 >/dev/null || echo "FAIL $row: skarvel-link --unbind 2"
  listed=$("$link" --list | awk -v want="$1" '/^\// && $1 == want { print $1 }')
  expect "$row skarvel-link --list shows the adapter by its by-id name" "$listed" "$1"
  out=$("$link" --bind 2 "$listed" 2>&1)
  check "$row skarvel-link --bind 2" $? "$out"
  expect "$row COM2's link" "$(readlink $XDG_CONFIG_HOME/skarvel/ports/com2)" "$1"
}
# What the log holds between two marks: usb_log LOG FROM TO [KIND]
usb_log() {
  awk -v from="$2" -v to="$3" -v kind="${4:-}" '
    $2 == "mark" { if ($3 == from) on = 1; else if ($3 == to) on = 0; next }
    on && (kind == "" || $2 == kind) { print }' "$1"
}
usb_mark() { echo "0 mark $2" >>"$1"; }
# The bytes the programmer took, in order.
usb_bytes() { usb_log "$@" byte | awk '{ printf "%s ", $3 }'; }
# The modem lines after the last modem-line request up to a mark.
usb_lines_at() { awk -v to="$2" '$2 == "mark" && $3 == to { exit } $2 == "lines" { l = $3 " " $4 } END { print l }' "$1"; }

usb_row() { # usb_row ROW CHIP|gadget RATE-TOLD-FOR-38400 OTHER-RATE
  local row=$1 chip=$2 log=$share/usb-$1.log pid tty byid status
  : >"$log"
  echo "-- $row"
  if [[ $chip == gadget ]]; then
    # The kernel's own device side: dummy_hcd, the ACM function and g_serial
    # (with a serial number, for a stable by-id name), and our programmer on
    # the gadget's end of the line.
    for m in $(cat /run/modules/modules.later); do
      case $m in g_serial) busybox insmod /run/modules/$m.ko iSerialNumber=SKVGS01 ;; *) busybox insmod /run/modules/$m.ko ;; esac \
        || echo "FAIL insmod $m"
    done
    wait_for /dev/ttyGS0 || echo "FAIL no /dev/ttyGS0"
    "$usbdevice" --tty /dev/ttyGS0 --log "$log" &
  else
    "$usbdevice" --chip "$chip" --log "$log" --serial "SKV-$chip" &
  fi
  pid=$!
  await_tty || { echo "FAIL $row: no tty for the adapter: $(dmesg | tail -n 8)"; kill $pid; return; }
  tty=$(usb_tty)
  byid=$(udev_by_id "$tty")
  echo "$row is /dev/$tty, $byid"
  bind_com2 "$byid"

  usb_mark "$log" open
  start_window
  step start
  usb_mark "$log" opened
  expect "$row window identified" "$(said status)" "Skarvel gefunden,Software: V2 R3 Hardware: V2"
  expect "$row lock file while held" "$(ls /run/lock)" "LCK..$tty"
  for b in 1 2 3 4 5 6 7 8; do usb_mark "$log" b$b; step "click Button$b"; done
  usb_mark "$log" commands
  expect "$row bytes at the programmer: identify and the eight commands" \
    "$(usb_bytes "$log" open commands)" "01 02 00 00 02 01 00 02 27 00 02 23 00 0d 0e 04 05 "
  if [[ $chip != gadget ]]; then
    # The kernel raises DTR and RTS on open; the next modem-line request
    # lowers both, before any rate or data format.
    expect "$row the request after the kernel's raise on open" \
      "$(usb_log "$log" open opened | awk '$2 ~ /^(lines|rate|format)$/' | awk 'seen { print $2, $3, $4; exit } $2 == "lines" && $3 == "DTR=on" && $4 == "RTS=on" { seen = 1 }')" \
      "lines DTR=off RTS=off"
    echo "note: $row DTR/RTS pulse at open: $(usb_log "$log" open opened lines | awk 'up != "" && $3 == "DTR=off" { printf "%.1f ms", $1 - up; exit } $3 == "DTR=on" && up == "" { up = $1 }')"
  fi
  # The pause between a command's bytes, as the bulk-out transfers came: a
  # figure for the closing note, not judged.
  echo "note: $row pause between a command's bytes: $(for b in 1 2 3 4; do usb_log "$log" b$b b$((b + 1)) out; echo; done \
    | awk 'NF == 0 { last = ""; next } last != "" { print $1 - last } { last = $1 }' | sort -n \
    | awk '{ v[NR] = $1 } END { if (NR) printf "smallest %.2f ms, median %.2f ms (%d pauses)", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), NR }')"

  if [[ $chip != gadget ]]; then
    usb_mark "$log" hardware
    step "setup Hardware"
    usb_mark "$log" none
    expect "$row DTR and RTS told under Hardware flow control" "$(usb_lines_at "$log" none)" "DTR=off RTS=on"
    step "setup None"
    usb_mark "$log" rate
    expect "$row DTR and RTS told under no flow control" "$(usb_lines_at "$log" rate)" "DTR=off RTS=off"
    step "choose BaudRate 38400"
    usb_mark "$log" parity
    # The CH340 is told a prescaler and divisor: the rate they make is the
    # chip's nearest to 38400.
    expect "$row rate requests after 38400 is chosen" "$(usb_log "$log" rate parity rate | awk '{ printf "%s ", $3 }')" "$3 "
    step "choose Parity Even"
    usb_mark "$log" refused
    expect "$row data format told after even parity is chosen" "$(usb_log "$log" parity refused format | tail -n1 | cut -d' ' -f3)" "8E1"
    step "choose BaudRate $4"
    usb_mark "$log" listing
    if [[ $chip == cp2102 ]]; then
      # The CP2102 makes no rate below 300: its driver says so, and the
      # tester refuses the rate whole, keeping the line it had.
      expect "$row a rate the chip cannot make" "$(said 'box error:')" "SetCommState function failed (win error code: 22)"
      expect "$row the rate told last after the refused one" "$(usb_log "$log" refused listing rate | tail -n1 | cut -d' ' -f3)" "38400"
    else
      expect "$row the rate $4 taken" "$(said 'box error:')" ""
      expect "$row the rate told after $4 is chosen" "$(usb_log "$log" refused listing rate | tail -n1 | cut -d' ' -f3)" "$4"
    fi
    expect "$row DTR raised while the tester held the port" \
      "$(usb_log "$log" opened listing lines | grep -c 'DTR=on')" 0
    expect "$row RTS raised outside Hardware flow control" \
      "$( (usb_log "$log" opened hardware lines; usb_log "$log" none listing lines | tail -n +2) | grep -c 'RTS=on')" 0
  else
    usb_mark "$log" listing
  fi
  step ports
  usb_mark "$log" listed
  expect "$row Setup port list" "$(said ports)" "COM2"
  expect "$row requests while Setup lists the ports" "$(usb_log "$log" listing listed | wc -l)" 0

  # Pulled while held. The gadget is pulled by taking its authorisation
  # away on the host, which unbinds cdc-acm as an unplug does. (The UDC's
  # soft_connect leaves Linux 6.1's dummy_hcd unable to enumerate it again,
  # and after its root hub port was switched off and on, Linux 6.12's
  # gadget serial function passed no more bytes.)
  local gadget
  gadget=$(dirname "$(readlink -f "/sys/class/tty/$tty/device")")
  if [[ $chip == gadget ]]; then
    echo 0 >"$gadget/authorized" || echo "FAIL $row the gadget could not be de-authorised"
  else
    kill -USR1 $pid
  fi
  wait_for ! /dev/$tty || echo "FAIL $row /dev/$tty still there after the pull"
  step "click Button5"
  echo "note: $row a command after the pull: $(said 'box error:')"
  expect "$row a command after the pull" "$(said 'box error:')" "WriteFile function failed (win error code: 5)"
  expect "$row connect after the pull" "$(said controls | cut -d' ' -f1)" "connect=on"
  # Plugged back: the held tty is dead, so the adapter may come back under
  # another number; its by-id name stays.
  if [[ $chip == gadget ]]; then
    echo 1 >"$gadget/authorized" || echo "FAIL $row the gadget could not be authorised again"
  else
    kill -USR2 $pid
  fi
  await_tty || echo "FAIL $row the adapter did not come back: $(dmesg | tail -n 12)"
  if [[ $chip == gadget ]]; then
    kill -USR2 $pid
    for _ in $(seq 100); do grep -q ' reopened$' "$log" && break; sleep 0.1; done
  fi
  expect "$row by-id name after the replug" "$(udev_by_id "$(usb_tty)")" "$byid"
  usb_mark "$log" replugged
  step "click ToolButton3"
  expect "$row connect after the replug" "$(said status)" "Skarvel gefunden,Software: V2 R3 Hardware: V2"
  stop_window
  expect "$row lock files after the window ended" "$(ls /run/lock)" ""
  kill $pid
  wait $pid
  # The next adapter gets the number this one had.
  [[ $chip == gadget ]] || for _ in $(seq 100); do usb_tty >/dev/null || break; sleep 0.1; done
  rm -f $XDG_CONFIG_HOME/skarvel/ports/com2
}
# The rate each chip is told for 38400, and a rate that only the CP2102
# cannot make (it makes none below 300); the others take every setting that
# the tester offers.
while read -r row chip told other; do usb_row "$row" "$chip" "$told" "$other"; done <<'ROWS'
ch340 ch340 38462 110
pl2303 pl2303 38400 110
cp2102 cp2102 38400 110
acm acm 38400 110
g_serial gadget - -
ROWS

echo "guest: end"
