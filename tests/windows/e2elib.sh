# shellcheck shell=bash disable=SC2034,SC2154  # its tables are for, and $artifacts from, the scripts that source it
# Shared by the scripts that drive skarvel.exe under Wine on a virtual
# display, as tests/e2e drives the Linux tester (its lib.sh gives the
# display, the scratch folder, the simulator's log and `fail`): the Wine
# prefix of $SKARVEL_WINEPREFIX held for the script alone, simulated
# programmers behind its COM names, the window found by its name, clicks at
# the controls' places in its client area.
#
# Under Wine without a window manager, a window's X window is its client
# area: Wine leaves the frame to the window manager there. xdotool's
# --window coordinates are therefore client coordinates, whatever Wine's
# frame measures; only the run that asks Wine to draw the Windows frame
# itself (Decorated=N, e2e_undecorated) sees the whole window.
#
# Wine reads no keys meant for a window that the pointer is not over (the
# display's focus follows the pointer when no window manager sets it), so
# each key goes with the pointer moved onto its window first.

windows_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$windows_dir/../e2e/lib.sh"
source "$windows_dir/winelib.sh"

e2e_mapped=()
e2e_end() {
  set +e
  wine_release_ttys
  # Before the display goes: explorer.exe keeps a connection to it.
  [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]] && wine_com_forget "${e2e_mapped[@]}"
}
trap 'e2e_end; cleanup' EXIT

# The end of a script that passed: the wineserver took no terminal.
e2e_pass() {
  wine_check_server_tty
  echo "PASS"
}

# The display, then the prefix: the services it starts see this display.
e2e_begin() {
  need_tools Xvfb:xvfb xdotool:xdotool xwininfo:x11-utils xprop:x11-utils import:imagemagick python3:python3
  [[ -n ${SKARVEL_WINEPREFIX:-} ]] || fail "set SKARVEL_WINEPREFIX to the Wine prefix (one of its own: its wineserver restarts)"
  start_xvfb
  wine_serial_prefix "$SKARVEL_WINEPREFIX"
}

# The tester's controls, (x, y, w, h) in its client area.
declare -A CONTROL=(
  [Verbindung]="0 2 25 23" [Setup]="25 2 25 23" [Ende]="434 2 25 23"
  [16F84]="24 48 81 33" [ICSP]="24 96 81 33" [16F876]="136 48 81 33" [16F873]="136 96 81 33"
  ["5 V an"]="248 48 81 33" ["5 V aus"]="248 96 81 33" ["12 V an"]="360 48 73 33" ["12 V aus"]="360 96 73 33"
)
# What each command button sends, as the programmer logs it.
declare -A COMMAND_BYTES=(
  [16F84]="02 00 00" [ICSP]="02 01 00" [16F876]="02 27 00" [16F873]="02 23 00"
  ["5 V an"]="0d" ["5 V aus"]="0e" ["12 V an"]="04" ["12 V aus"]="05"
)
readonly COMMANDS=(16F84 ICSP 16F876 16F873 "5 V an" "5 V aus" "12 V an" "12 V aus")

# A simulated programmer (skarvel-sim SIM [options]) behind COMn of the
# prefix; its log is sim.log for COM2, simN.log for another; its device in
# `sim_device`. The mapping takes effect at the next wine_com_map / e2e_map.
# Their COM links lie in the scratch folder's config, not the user's.
e2e_sim() {
  local n=$1 sim=$2; shift 2
  [[ -n $sim && -x $sim ]] || fail "no simulator at \"$sim\" (SKARVEL_HOST_SIM: the Linux build's tools/skarvel-sim)"
  local log=$tmp/sim.log
  [[ $n == 2 ]] || log=$tmp/sim$n.log
  XDG_CONFIG_HOME=$tmp/config "$sim" --com "$n" "$@" </dev/null >"$log" 2>&1 &
  pids+=($!)
  sim_device=
  for _ in $(seq 100); do
    sim_device=$(sed -nE '1s/^COM[0-9]+ is (\/dev\/\S+) .*/\1/p' "$log")
    [[ -n $sim_device ]] && break
    sleep 0.05
  done
  [[ -n $sim_device ]] || fail "skarvel-sim named no pseudo-terminal for COM$n: $(cat "$log")"
  wine_hold_tty "$sim_device"
}

# COM names of the prefix, as wine_com_map takes them; each is taken out again
# at the end.
e2e_map() {
  local mapping
  for mapping in "$@"; do e2e_mapped+=("${mapping%%=*}"); done
  wine_com_map "$@"
}

# The bytes a programmer's log shows it received, one hex value per line.
received_in() { sed -nE 's/^ *[0-9.]+ ms +\+ *[0-9.]+ ms +0x([0-9a-fA-F]{2}).*/\1/p' "$1" | tr A-F a-f; }
wait_for_bytes_in() {
  local log=$1 count=$2
  for _ in $(seq 100); do [[ $(received_in "$log" | wc -l) -ge $count ]] && return 0; sleep 0.1; done
  fail "the programmer of $log received $(received_in "$log" | wc -l) bytes, expected $count"
}

# Starts a Windows program (EXE [ARG...]) under Wine in the working folder
# $tmp/work, its output in $tmp/skarvel.log; sets `app`. The wire trace is on
# and written to standard error (a Windows GUI program's Qt messages go to
# the debugger otherwise). Its DLLs and Qt's plugins are found beside the
# program, beside $SKARVEL_EXE_DIR, on $SKARVEL_WINE_DLL_PATH and in
# $SKARVEL_WINE_QT_PLUGINS.
e2e_launch() {
  local exe=$1; shift
  local home
  home=$(cd "$(dirname "$exe")" && pwd)
  exe=$home/$(basename "$exe")
  mkdir -p "$tmp/work"
  : >"$tmp/skarvel.log"
  local path plugins
  path=$(wine_folders "$home" "${SKARVEL_EXE_DIR:-}" "${SKARVEL_WINE_DLL_PATH:-}")
  plugins=$(wine_qt_plugin_path "$home" "${SKARVEL_EXE_DIR:-}" "${SKARVEL_WINE_QT_PLUGINS:-}" "${SKARVEL_WINE_DLL_PATH:-}")
  # Wine hides Linux's QT_ variables from Windows programs; WINEQT_X
  # reaches them as QT_X.
  (cd "$tmp/work" && WINEPATH=$path WINEQT_PLUGIN_PATH=$plugins WINEQT_FORCE_STDERR_LOGGING=1 \
    WINEQT_LOGGING_RULES="skarvel.wire.debug=true" exec wine "$exe" "$@") \
    </dev/null >"$tmp/skarvel.log" 2>&1 {wine_serial_lock}>&- &
  app=$!
  pids+=("$app")
}

# The first visible window named exactly $1, waiting up to $2 tenths of a
# second, in `found`; fails when the program ends first.
await_window() {
  local name=$1 tenths=${2:-150}
  found=
  for _ in $(seq "$tenths"); do
    found=$(visible_window "$name")
    [[ -n $found ]] && return 0
    alive "$app" || fail "the program ended before a window \"$name\" came: $(tail -n 40 "$tmp/skarvel.log")"
    sleep 0.1
  done
  shot "no-window"
  fail "no window named \"$name\" after $((tenths / 10)) s; windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
}

# The tester's main window, in `window` (a first start in a new prefix
# makes Wine's and Qt's caches first: up to 30 s by default).
await_tester() {
  await_window "$MAIN_TITLE" "${1:-300}"
  window=$found
}

# A screenshot of the whole display in the artifact folder ($artifacts).
shot() {
  mkdir -p "$artifacts"
  import -window root "$artifacts/wine-$1.png" 2>/dev/null && echo "Screenshot: $artifacts/wine-$1.png"
}

# Where the X window lies: "X,Y WxH".
geometry_of() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" || return 0
  echo "$X,$Y ${WIDTH}x$HEIGHT"
}

# Clicks the middle of a control of the main window.
click_control() {
  local x y w h
  read -r x y w h <<<"${CONTROL[$1]}"
  xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
}

# Keys (xdotool's names) to window $1, with the pointer over it.
keys_to() {
  local win=$1; shift
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # Over the window's lower left quarter: away from the buttons of a box.
  xdotool mousemove --window "$win" $((WIDTH / 4)) $((HEIGHT * 3 / 4))
  xdotool key --delay 60 "$@"
}

# Waits up to $1 tenths of a second for the program to end, in `status`.
await_end() {
  local tenths=$1
  for _ in $(seq "$tenths"); do alive "$app" || break; sleep 0.1; done
  alive "$app" && { shot "still-running"; fail "the program still runs: $(tail -n 40 "$tmp/skarvel.log")"; }
  status=0
  wait "$app" || status=$?
}

# The wire trace's records (skarvel.wire) in the tester's log, and the bytes
# it says were written and read.
records() { sed -n 's/^skarvel\.wire: //p' "$tmp/skarvel.log" | tr -d '\r'; }
events() { records | sed -E 's/^ *[0-9]+\.[0-9]{3} ms  //'; }
written() { events | sed -n 's/^write 0x\([0-9a-f][0-9a-f]\)$/\1/p'; }
read_back() { events | sed -n 's/^read 0x\([0-9a-f][0-9a-f]\)$/\1/p'; }

# The settings file of the working folder holds one byte $1 (hex).
expect_cfg() { expect_settings_byte "$1"; }

# Starts PROGRAM in a fresh working folder whose Skarvel.cfg holds the byte
# $2 (hex), or none ("none"), and waits until it has identified the
# programmer: its identify byte received. Sets `bytes_before`, the count of
# bytes the programmer had received before the identify.
launch_identified() {
  local program=$1 before=$2
  rm -rf "$tmp/work"
  mkdir -p "$tmp/work"
  [[ $before == none ]] || printf "\\x$before" >"$tmp/work/Skarvel.cfg"
  bytes_before=$(received | wc -l)
  e2e_launch "$program"
  await_tester
  wait_for_bytes $((bytes_before + 1))
}
