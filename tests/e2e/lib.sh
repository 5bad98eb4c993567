# Shared by the scripts that drive the real executables on a virtual display:
# a private Xvfb, the simulated programmer bound as COM2 in a private config
# folder, the tester's window found by name, and clicks at the controls'
# screen positions. Sourcing it makes the scratch folder `tmp`; at exit every
# process started through it is ended and the folder removed.

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # A daemon that is not ours to end (the accessibility bus's, which goes with
  # its session bus) may still put a file into the folder for a moment.
  for _ in 1 2 3 4 5; do
    rm -rf "$tmp" 2>/dev/null && return 0
    sleep 0.2
  done
  rm -rf "$tmp" || true
}
trap cleanup EXIT
# A script may name one more log in `extra_log` to show on failure.
fail() {
  echo "FAIL: $*" >&2
  [[ -f $tmp/sim.log ]] && { echo "--- simulator log" >&2; cat "$tmp/sim.log" >&2; }
  [[ -n ${extra_log:-} ]] && { echo "--- $extra_log" >&2; tail -n 80 "$extra_log" >&2 || true; }
  exit 1
}

require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (bash scripts/deps.sh installs it)"; exit 77; }
  done
}
# The same for a test that fails, never skips, without its tools: each
# argument is COMMAND:PACKAGE.
need_tools() {
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null ||
      fail "${tool%%:*} is missing (bash scripts/deps.sh ${tool#*:} installs it)"
  done
}

readonly MAIN_TITLE="Skarvel2 Tester V1"

# The first visible window with exactly this name, or nothing.
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true; }
alive() { kill -0 "$1" 2>/dev/null; }

# The window's client area is at screen (259, 105): the middle of a control at
# (x, y, w, h) in the window is at (259 + x + w/2, 105 + y + h/2).
click() { xdotool mousemove "$1" "$2" click 1; }
readonly ICSP=(323 217)      # Button2 at (24, 96), 81 x 33
readonly FIVE_V_ON=(547 169) # Button5 at (248, 48), 81 x 33
readonly ENDE=(705 118)      # ToolButton5 at (434, 2), 25 x 23

# Our own X server; -displayfd picks a free display number without races, and
# -noreset keeps it from resetting whenever its last client (each xdotool call
# is one) disconnects, which would refuse a tester that connects just then.
# The screen is 1024 x 768 unless $1 says otherwise (WxH); further arguments
# go to Xvfb.
# Each server writes its number into a file of its own: the redirection is
# made in the background child, so a file shared with an earlier server could
# still show that server's number when the loop below first looks.
start_xvfb() {
  local number log
  number=$(mktemp "$tmp/display.XXXXXX")
  log=${number/display./xvfb.}.log
  Xvfb -displayfd 3 -noreset -screen 0 "${1:-1024x768}x24" -nolisten tcp "${@:2}" 3>"$number" 2>"$log" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $number ]] && break; sleep 0.1; done
  [[ -s $number ]] || fail "Xvfb did not start: $(cat "$log")"
  export DISPLAY=:$(head -n1 "$number")
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# openbox on the display; returns once it has claimed the screen (its check
# window on the root), which is when it frames the windows mapped after it.
start_openbox() {
  local log
  log=$(mktemp "$tmp/openbox.XXXXXX")
  openbox --sm-disable >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  fail "openbox did not start: $(cat "$log")"
}

# skarvel-sim bound as COM2 in a private XDG_CONFIG_HOME; its log in sim.log.
start_sim() {
  local sim=$1; shift
  export XDG_CONFIG_HOME=$tmp/config
  "$sim" --com 2 "$@" >"$tmp/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] && break; sleep 0.1; done
  [[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] || fail "skarvel-sim did not bind COM2"
}

# The bytes the programmer received, in order, one hex value per line.
received() { sed -nE 's/^ *[0-9.]+ ms +\+ *[0-9.]+ ms +0x([0-9a-fA-F]{2}).*/\1/p' "$tmp/sim.log" | tr A-F a-f; }
wait_for_bytes() {
  local tenths=${2:-100}
  for _ in $(seq "$tenths"); do [[ $(received | wc -l) -ge $1 ]] && return 0; sleep 0.1; done
  fail "the programmer received $(received | wc -l) bytes, expected $1"
}

# Starts the tester (any command line) in the working folder $1, its output
# in the file $2, and returns at once; sets `app`. Nothing is forked before
# the tester itself when the folder is there, so that two started one after
# the other start as nearly at once as the shell can.
launch_tester() {
  local work=$1 log=$2; shift 2
  [[ -d $work ]] || mkdir -p "$work"
  # Emptied here, not only in the child: a log shared with an earlier run
  # must not show that run's words to a reader that looks at once.
  : >"$log"
  (cd "$work" && exec "$@") >"$log" 2>&1 &
  app=$!
  pids+=($app)
}

# Where the window lies on the screen, which the clicks above rest on.
readonly MAIN_GEOMETRY="259,105 462x163"
geometry_of() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" || return 0
  echo "$X,$Y ${WIDTH}x$HEIGHT"
}

# Starts the tester (any command line) in $tmp/work; sets `app` and `window`.
# Waits up to $1 tenths of a second for its window to be mapped where the
# clicks expect it (a search with --sync, which polls, looked at ten times a
# second so that a tester that ends at start is seen at once).
start_tester() {
  local tenths=$1; shift
  launch_tester "$tmp/work" "$tmp/skarvel.log" "$@"
  window=
  local at=
  for _ in $(seq "$tenths"); do
    alive "$app" || fail "skarvel ended at start: $(cat "$tmp/skarvel.log")"
    window=$(timeout 0.1 xdotool search --sync --onlyvisible --name "^$MAIN_TITLE\$" 2>/dev/null | head -n1 || true)
    if [[ -n $window ]]; then
      at=$(geometry_of "$window")
      [[ $at == "$MAIN_GEOMETRY" ]] && return 0
      sleep 0.1
    fi
  done
  [[ -n $window ]] || fail "no window named \"$MAIN_TITLE\""
  fail "the window is at ${at:-nowhere}, expected $MAIN_GEOMETRY"
}

# Clicks "Ende" and waits up to $1 tenths of a second for the program to end
# with status 0.
end_tester() {
  local tenths=$1
  click "${ENDE[@]}"
  for _ in $(seq "$tenths"); do alive "$app" || break; sleep 0.1; done
  alive "$app" && fail "skarvel still runs after \"Ende\""
  local rc=0
  wait "$app" || rc=$?
  [[ $rc == 0 ]] || fail "skarvel ended with status $rc: $(cat "$tmp/skarvel.log")"
}

expect_settings_byte() {
  [[ -f $tmp/work/Skarvel.cfg ]] || fail "no Skarvel.cfg after exit"
  local content
  content=$(od -An -tx1 "$tmp/work/Skarvel.cfg" | tr -d ' \n')
  [[ $content == "$1" ]] || fail "Skarvel.cfg holds '$content', expected one byte $1"
}
