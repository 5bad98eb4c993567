# shellcheck shell=bash
# Wine for the Windows tests, sourced by the scripts beside it (and by the
# test script around CTest): a prefix made once and used again, its
# wineserver kept running, COM names that lead to pseudo-terminals.
#
#   wine_prefix_ready DIR [forever]  make or reuse the prefix DIR and start its
#                               wineserver unless it runs; exports WINEPREFIX.
#                               Started here, the server ends 60 s after its
#                               last program; with "forever" it runs until
#                               wine_prefix_end
#   wine_prefix_end DIR         end the prefix's wineserver and its programs
#   wine_build_start BUILD_DIR  the prefixes of a Windows build folder made,
#   wine_build_end BUILD_DIR    their wineservers started before CTest runs
#                               (and kept running), and ended after it
#   wine_com_map N=DEVICE|N= ...  COMn of the current prefix leads to DEVICE
#                               (N= removes COMn), then the wineserver restarts
#   wine_com_forget N ...       COMn removed, the wineserver left ended
#   wine_serial_prefix DIR      wine_prefix_ready, then the prefix held (a lock)
#                               by this shell until it ends
#   wine_folders FOLDER[:...]   Linux folders as a WINEPATH list
#   wine_qt_plugin_path FOLDER[:...]  those of them that hold Qt's plugins
#   wine_hold_tty DEVICE        a pseudo-terminal made nobody's controlling
#                               terminal but a holder's; wine_release_ttys
#
# Why it is done this way:
# - Each wine start without a running wineserver costs the server's start
#   and Wine's services (Debian's wineserver wrapper passes -p0: the server
#   ends with its last program). With one kept running, a start costs some
#   60 ms instead of 0.8 s (Wine 8) or 1.6 s (Wine 10).
# - The services (services.exe, winedevice.exe, plugplay.exe, rpcss.exe,
#   svchost.exe, and explorer.exe for a window) inherit the standard output
#   and error of the program whose start launched them. If that is a pipe
#   that CTest reads, CTest waits for them as long as they live. They are
#   started here with their output in the prefix's log, and every wine
#   program started through these scripts writes to files, never to CTest.
# - A COM name is a value of HKLM\Software\Wine\Ports, which Wine's mount
#   manager reads when the wineserver starts: it then makes dosdevices/comN
#   and lists the name in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM. A name mapped
#   to a device that is not there opens all the same (Wine 8: SetCommState
#   then fails with error 1); only a name without a value gives error 2 at
#   open, as Windows does for a missing port.
# - The wineserver, not the program, opens a COM port's device, and without
#   O_NOCTTY; being a session leader without a terminal, it makes the first
#   pseudo-terminal it opens its controlling terminal, and the line's hang-up
#   then sends it SIGHUP, on which it writes its whole object table (2 MB)
#   to its output. A pseudo-terminal already some other session's terminal
#   cannot become its: wine_hold_tty gives each one such a holder.
# - Debian 12's Wine does not find the faces of fonts-wine (MS Sans Serif,
#   Tahoma) until they lie in the prefix's windows/Fonts; without them every
#   box draws in Liberation Sans. Debian 13's Wine finds them itself.
# - Wine hides every QT_ variable of Linux from Windows programs (Linux's Qt
#   settings are not theirs); WINEQT_X reaches a Windows program as QT_X.

# Wine's own messages off, but for a DLL that a program cannot load: without
# them it ends with status 53 (0xc0000135's low byte) and not a word.
: "${WINEDEBUG:=-all,err+module}"
export WINEDEBUG
# No installer of Mono or Gecko: the tests need neither .NET nor a browser.
# No winemenubuilder either, which would put the prefix's programs and file
# types into the user's desktop menus and ~/.local/share.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}

readonly WINE_FONTS=/usr/share/wine/fonts
readonly WINE_LINGER=60

wine_die() {
  if declare -F fail >/dev/null; then
    fail "$*"
  fi
  echo "FAIL: $*" >&2
  exit 1
}

wine_need() {
  local tool
  for tool in wine wineserver; do
    command -v "$tool" >/dev/null || wine_die "$tool is missing (apt-get install wine wine64 fonts-wine)"
  done
  [[ -d $WINE_FONTS ]] || wine_die "$WINE_FONTS is missing (apt-get install fonts-wine)"
}

# Runs a command with no descriptor but its standard ones, which go to the
# prefix's log: what it leaves running (the wineserver, the services) holds
# no pipe and no lock of its caller's.
wine_detached() {
  (
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      [[ $fd -gt 2 ]] && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@"
  ) </dev/null >>"$WINEPREFIX/skarvel-wine.log" 2>&1
}

# A wine program of the current prefix, its output in the prefix's log.
wine_quiet() { wine_detached wine "$@"; }
# The same, its standard output printed (through a file: a pipe would be
# held by what the program's start launches).
wine_detached_out() {
  local file rc=0
  file=$(mktemp)
  ( for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      [[ $fd -gt 2 ]] && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@" ) </dev/null >"$file" 2>>"$WINEPREFIX/skarvel-wine.log" || rc=$?
  tr -d '\r' <"$file"
  rm -f "$file"
  return "$rc"
}

# Starts the current prefix's wineserver unless one runs, and with it the
# services. How long it lives is kept in the prefix (skarvel-wineserver.mode,
# "forever" or "linger"), so that a restart keeps it.
wine_server_start() {
  local mode persist
  mode=$(cat "$WINEPREFIX/skarvel-wineserver.mode" 2>/dev/null || echo linger)
  [[ $mode == forever ]] && persist=-p || persist=-p$WINE_LINGER
  local log=$WINEPREFIX/skarvel-wine.log
  [[ ! -f $log || $(stat -c %s "$log") -lt 10000000 ]] || : >"$log"
  # The server answers only once it listens; status 2: one runs already.
  wine_detached wineserver "$persist"
}
wine_server_up() {
  local rc=0
  wine_server_start || rc=$?
  case $rc in
    0) wine_quiet wineboot || wine_die "wineboot failed in $WINEPREFIX: $(tail -n 20 "$WINEPREFIX/skarvel-wine.log")" ;;
    2) ;;
    *) wine_die "wineserver did not start in $WINEPREFIX (status $rc): $(tail -n 20 "$WINEPREFIX/skarvel-wine.log")" ;;
  esac
}

wine_server_down() {
  wine_detached wineserver -k || true
  wine_detached wineserver -w || true
}

wine_restart() {
  wine_server_down
  wine_server_up
}

# The pid of the wineserver of prefix $1, or nothing: its working folder is
# server-DEV-INODE of the prefix's folder.
wine_server_pid() {
  local dev ino pid
  read -r dev ino < <(stat -c '%d %i' "$1" 2>/dev/null) || return 0
  local want
  want=$(printf 'server-%x-%x' "$dev" "$ino")
  for pid in $(pgrep -x 'wineserver(64)?' 2>/dev/null); do
    [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */"$want" ]] && { echo "$pid"; return 0; }
  done
  return 0
}

wine_prefix_ready() {
  local dir=$1 mode=${2:-linger}
  wine_need
  [[ $dir == /* ]] || dir=$PWD/$dir
  mkdir -p "$(dirname "$dir")"
  # One maker at a time: tests that CTest runs at once may all find no prefix.
  local lock
  exec {lock}>"$dir.lock"
  flock "$lock"
  export WINEPREFIX=$dir
  local made=
  [[ -e $dir/skarvel-prefix.done ]] && made=1
  if [[ -z $made && -e $dir ]]; then
    # Left half made: its server may still run.
    wine_server_down
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  [[ -n $(wine_server_pid "$dir") ]] || echo "$mode" >"$dir/skarvel-wineserver.mode"
  if [[ -n $made ]]; then
    wine_server_up
  else
    echo "making the Wine prefix $dir ($(wine --version))" >&2
    wine_server_start || wine_die "wineserver did not start in $dir: $(cat "$dir/skarvel-wine.log")"
    wine_quiet wineboot -i || wine_die "wineboot -i failed: $(tail -n 20 "$dir/skarvel-wine.log")"
    # Debian 12's Wine presents itself as Windows 7 otherwise.
    wine_quiet reg add 'HKCU\Software\Wine' /v Version /d win10 /f ||
      wine_die "could not set Windows 10 in $dir: $(tail -n 20 "$dir/skarvel-wine.log")"
    cp "$WINE_FONTS"/* "$dir/drive_c/windows/Fonts/"
    # The start that made the prefix leaves two sets of services (the
    # second from the first program after wineboot -i): start afresh.
    wine_server_down
    wine_server_up
    wine --version >"$dir/skarvel-prefix.done"
  fi
  exec {lock}>&-
}

wine_prefix_end() {
  [[ -d $1 ]] || return 0
  local dir
  dir=$(cd "$1" && pwd)
  (export WINEPREFIX=$dir && wine_server_down)
  rm -f "$dir/skarvel-wineserver.mode"
}

# A prefix for tests that map COM names, which restarts its wineserver: made
# or reused, then held by this shell alone (a lock beside it) until it ends.
wine_serial_prefix() {
  wine_prefix_ready "$1"
  exec {wine_serial_lock}>"$WINEPREFIX.serial-lock"
  flock "$wine_serial_lock"
}

# Folders for WINEPATH or QT_PLUGIN_PATH: Linux folders (arguments, or one
# argument of several separated by ":") as Windows folders on drive Z:,
# which is /, separated by ";".
wine_folders() {
  local list=() folder IFS=:
  read -r -a list <<<"$*"
  local out=
  for folder in "${list[@]}"; do
    [[ -n $folder ]] && out="${out:+$out;}Z:${folder//\//\\}"
  done
  echo "$out"
}

# QT_PLUGIN_PATH for a Qt program under Wine (Windows folders, ";"): each
# folder given (Linux folders, or lists of them separated by ":") that holds
# Qt's platforms/, or whose ../plugins does, as a Qt prefix's bin does. A Qt
# program that finds no platform plugin shows a message box and waits for
# its OK, however long: under Wine there is no console to print to instead.
wine_qt_plugin_path() {
  local list=() folder plugins=() IFS=:
  read -r -a list <<<"$*"
  for folder in "${list[@]}"; do
    [[ -n $folder ]] || continue
    if [[ -d $folder/platforms ]]; then
      plugins+=("$folder")
    elif [[ -d $folder/../plugins/platforms ]]; then
      plugins+=("$(cd "$folder/../plugins" && pwd)")
    fi
  done
  wine_folders "${plugins[*]}"
}

# A Windows build folder's prefixes: one for the programs that CTest starts
# through wine-run.sh, one for the tests that map COM names (with-sim.sh and
# the window's tests restart its wineserver, which would end the other
# tests' programs).
wine_build_prefixes() { echo "$1/wineprefix" "$1/wineprefix-serial"; }
wine_build_start() {
  local dir
  for dir in $(wine_build_prefixes "$1"); do
    (wine_prefix_ready "$dir" forever) || exit 1
  done
}
wine_build_end() {
  local dir
  for dir in $(wine_build_prefixes "$1"); do wine_prefix_end "$dir"; done
}

# COM names of the current prefix: each argument N=DEVICE maps COMn to
# DEVICE, N= removes it; then the wineserver restarts, which makes them
# take effect: Wine's mount manager reads the Ports key when it starts, makes
# dosdevices/comN and lists the name in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
# It does not remove the link of a name no longer there: that is done here.
wine_com_map() {
  local mapping n device
  for mapping in "$@"; do
    n=${mapping%%=*} device=${mapping#*=}
    [[ $n =~ ^[0-9]+$ ]] || wine_die "wine_com_map: $mapping is not N=DEVICE"
    if [[ -n $device ]]; then
      wine_quiet reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$device" /f ||
        wine_die "could not map COM$n to $device: $(tail -n 5 "$WINEPREFIX/skarvel-wine.log")"
    else
      # Fails when there is no such value, which is fine.
      wine_quiet reg delete 'HKLM\Software\Wine\Ports' /v "COM$n" /f || true
    fi
  done
  wine_server_down
  for mapping in "$@"; do
    [[ -n ${mapping#*=} ]] || rm -f "$WINEPREFIX/dosdevices/com${mapping%%=*}"
  done
  wine_server_up
  local listed
  listed=$(wine_detached_out wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM')
  for mapping in "$@"; do
    n=${mapping%%=*} device=${mapping#*=}
    if [[ -n $device ]]; then
      [[ $(readlink "$WINEPREFIX/dosdevices/com$n") == "$device" ]] ||
        wine_die "COM$n does not lead to $device after the restart: $(ls -l "$WINEPREFIX/dosdevices")"
      grep -qE "REG_SZ +COM$n\s*\$" <<<"$listed" || wine_die "SERIALCOMM does not list COM$n: $listed"
    else
      [[ ! -L $WINEPREFIX/dosdevices/com$n ]] ||
        wine_die "COM$n is still there after the restart: $(ls -l "$WINEPREFIX/dosdevices")"
      ! grep -qE "REG_SZ +COM$n\s*\$" <<<"$listed" || wine_die "SERIALCOMM still lists COM$n: $listed"
    fi
  done
}

# Takes COM names out of the current prefix (N ...) and leaves its
# wineserver ended: the next start finds them gone. Cheaper than
# wine_com_map's restart when nothing runs in the prefix until then.
wine_com_forget() {
  local n
  for n in "$@"; do wine_quiet reg delete 'HKLM\Software\Wine\Ports' /v "COM$n" /f || true; done
  wine_server_down
  for n in "$@"; do rm -f "$WINEPREFIX/dosdevices/com$n"; done
}

# The first COM number from $1 (default 9) up to 16 that leads nowhere in
# the current prefix, in `wine_free_com`.
# shellcheck disable=SC2034  # its result is the variable of its name
wine_free_com() {
  local n
  for ((n = ${1:-9}; n <= 16; n++)); do
    [[ -L $WINEPREFIX/dosdevices/com$n ]] || { wine_free_com=$n; return 0; }
  done
  wine_die "every COM name from ${1:-9} to 16 is mapped in $WINEPREFIX"
}

# A terminal's device number as /proc/PID/stat writes a controlling
# terminal's (field 7), and a process's controlling terminal (0: none).
wine_tty_nr() {
  local major minor
  read -r major minor < <(stat -L -c '%t %T' "$1")
  major=$((0x$major)) minor=$((0x$minor))
  echo $(((major << 8) | (minor & 0xff) | ((minor & ~0xff) << 12)))
}
wine_ctty() { sed -E 's/^.*\) //' "/proc/$1/stat" 2>/dev/null | awk '{print $5}'; }

# A holder for a pseudo-terminal: a process of a session of its own that
# opens it without O_NOCTTY, which makes it that session's terminal, and
# sleeps. The hang-up's SIGHUP then goes to the holder, not to the wineserver.
wine_tty_holders=()
wine_hold_tty() {
  local device=$1 pidfile rdev pid=
  pidfile=$(mktemp)
  # setsid forks when its caller leads a process group (job control); the
  # holder writes its own pid.
  setsid -f bash -c 'echo $$ >"$2"; exec 3<>"$1" && exec sleep infinity' _ "$device" "$pidfile" \
    </dev/null >/dev/null 2>&1
  for _ in $(seq 50); do
    pid=$(cat "$pidfile" 2>/dev/null)
    [[ -n $pid ]] && break
    sleep 0.02
  done
  rm -f "$pidfile"
  [[ -n $pid ]] || wine_die "the holder of $device did not start"
  wine_tty_holders+=("$pid")
  rdev=$(wine_tty_nr "$device")
  for _ in $(seq 50); do
    [[ $(wine_ctty "$pid") == "$rdev" ]] && return 0
    sleep 0.02
  done
  wine_die "$device did not become its holder's terminal (another session's already?)"
}
# Fails when the current prefix's wineserver has taken a terminal for its
# own: a holder was missing.
wine_check_server_tty() {
  local pid tty
  pid=$(wine_server_pid "$WINEPREFIX")
  [[ -n $pid ]] || return 0
  tty=$(wine_ctty "$pid")
  [[ -z $tty || $tty == 0 ]] || wine_die "the wineserver of $WINEPREFIX has the terminal $tty as its own"
}
wine_release_ttys() {
  local pid
  for pid in "${wine_tty_holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_tty_holders=()
}
