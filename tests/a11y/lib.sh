# What the screen-reader tests add to the end-to-end helpers (tests/e2e/lib.sh):
# a private session bus with the AT-SPI bus, Qt's accessibility bridge always
# on, Orca with a private configuration folder writing what it says to its
# debug file, and AT-SPI probes. Source it from a script that runs inside
# dbus-run-session: each script starts itself again under it, before it
# sources this, so that the bus, and everything on it, ends with the script.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../e2e/lib.sh"
probe_py=$here/atspi_probe.py
# Debian's own Python, which has pyatspi and Orca's modules; another python3
# earlier in PATH (a virtual environment, pyenv) has not.
readonly DEBIAN_PYTHON=/usr/bin/python3

# A tool that is missing fails the test: nothing here is optional.
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/test.sh installs it)"
  done
}
need_file() { [[ -e $1 ]] || fail "$1 is missing (bash scripts/test.sh installs $2)"; }
need_package() {
  for package in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]] ||
      fail "the Debian package $package is missing (bash scripts/deps.sh installs it)"
  done
}

# The AT-SPI bus of this session; Qt's bridge registers with it at start.
start_atspi() {
  need_file /usr/libexec/at-spi-bus-launcher at-spi2-core
  [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || fail "no private session bus (run under dbus-run-session)"
  export XDG_RUNTIME_DIR=$tmp/runtime
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$tmp/atspi.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the AT-SPI bus did not start: $(cat "$tmp/atspi.log")"
}

# Orca, with a configuration folder of its own and no braille; what it says
# goes to orca.log as "SPEECH OUTPUT: '...'" lines (there is no speech
# server here, so it says nothing aloud). Returns once it is listening.
readonly ORCA_LOG_NAME=orca.log
start_orca() {
  need orca
  need_file "$DEBIAN_PYTHON" python3
  mkdir -p "$tmp/orca-prefs"
  "$DEBIAN_PYTHON" "$here/orca_linebuffered.py" "$tmp/$ORCA_LOG_NAME" --user-prefs "$tmp/orca-prefs" \
    -d braille -d braille-monitor >"$tmp/orca.out" 2>&1 &
  pids+=($!)
  extra_log=$tmp/$ORCA_LOG_NAME
  for _ in $(seq 600); do
    grep -aq "SPEECH OUTPUT: 'Screen reader on.'" "$tmp/$ORCA_LOG_NAME" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "Orca did not start: $(tail -n 20 "$tmp/orca.out")"
}

# Keys as an operator types them who lets the screen reader answer for each
# one before the next. Orca hears every key before the window does: Qt's
# AT-SPI bridge holds each key until the screen reader has said whether it
# takes it, and gives up waiting after 100 ms, handing the key on. An answer
# that comes later is taken for the next key held, and when that answer is
# "taken", the next key is dropped (Qt 6.4's bridge logs "keyEventError ...
# NoReply" then "notifyKeyboardListenerCallback with no queued key"). On a
# busy machine Orca took 190 ms to answer for "read the status bar", and the
# Tab typed after it never reached the window. An operator who types ahead of
# a slow screen reader meets the same; the test does not.
# Orca hears of a key through the window's bridge: of its press, or of its
# release, or of both (a press that a shortcut takes never reaches the
# bridge; the release of a key that closes a box may reach nothing). It logs
# each event it handles between a "vvvvv PROCESS ATSPI_KEY_" and a
# "^^^^^ PROCESS ATSPI_KEY_" line.
orca_key_lines() { grep -aFc "$1 PROCESS ATSPI_KEY_" "$tmp/$ORCA_LOG_NAME" 2>/dev/null || true; }
# xdotool_keys XDOTOOL_ARGS...: xdotool with each key given by its key code
# (keycodes.py), so that the window gets the key named and no modifier that
# xdotool would add of its own.
xdotool_keys() {
  local args
  args=$("$DEBIAN_PYTHON" "$here/keycodes.py" "$@") || fail "no key codes for: xdotool $*"
  mapfile -t args <<<"$args"
  xdotool "${args[@]}"
}
# type_keys XDOTOOL_ARGS...: runs xdotool, then waits until Orca has heard
# of the keys and answered for all it heard: a key event since, none being
# handled, and none more for two looks 0.2 s apart.
type_keys() {
  local before now last=-1 steady=0
  before=$(orca_key_lines '^^^^^')
  xdotool_keys "$@"
  for _ in $(seq 300); do
    now=$(orca_key_lines '^^^^^')
    if (( now > before )) && [[ $now == "$(orca_key_lines vvvvv)" && $now == "$last" ]]; then
      steady=$((steady + 1))
      (( steady >= 2 )) && return 0
    else
      steady=0
    fi
    last=$now
    sleep 0.2
  done
  fail "Orca did not answer for the keys of: xdotool $*"
}
# press KEY...: xdotool's key, Orca done with it before this returns.
press() { type_keys key "$@"; }

# What Orca has said, one utterance a line (the lines of a longer one joined
# with blanks), without its voice settings.
spoken() {
  [[ -f $tmp/$ORCA_LOG_NAME ]] || return 0
  perl -0777 -ne 'while (/SPEECH OUTPUT: \x27(.*?)\x27 ?\[?\{/sg) { (my $t = $1) =~ s/\n\s*/ /g; print "$t\n" }' \
    "$tmp/$ORCA_LOG_NAME"
}
# Marks the point from which `said` looks for an utterance.
mark_speech() { speech_mark=$(spoken | wc -l); }
# Waits up to 60 s for Orca to say something that contains $1 after the mark.
said() {
  for _ in $(seq 600); do
    spoken | tail -n +"$((speech_mark + 1))" | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "--- Orca said since the mark:" >&2
  spoken | tail -n +"$((speech_mark + 1))" >&2
  fail "Orca did not say \"$1\""
}
# Fails unless Orca said $1 (a whole utterance, its full stop aside) exactly
# once since the mark.
said_once() {
  local times
  times=$(spoken | tail -n +"$((speech_mark + 1))" | grep -cxF -e "$1" -e "$1." || true)
  [[ $times == 1 ]] || fail "Orca said \"$1\" $times times, expected once"
}
# What Orca said since the mark, joined with " / ", for the closing table.
said_since_mark() { spoken | tail -n +"$((speech_mark + 1))" | paste -sd'/' | sed 's|/| / |g'; }

probe() { "$DEBIAN_PYTHON" "$probe_py" "$@" || fail "AT-SPI probe failed: $*"; }

# The name a screen reader speaks for the AT-SPI role $1 (its enum without the
# prefix: PUSH_BUTTON), as AT-SPI gives it on this release.
role_name() { probe rolename "$1"; }

# Fails unless Orca said $1 (a whole utterance, its full stop aside) exactly
# once since the mark, and said before it, in the utterance just before, none
# of the roles named after it: news read out with a role word in front
# ("notification", then the news) fails.
said_once_alone() {
  local text=$1 before
  shift
  said_once "$text"
  before=$(spoken | tail -n +"$((speech_mark + 1))" | grep -xF -B1 -e "$text" -e "$text." | head -n1)
  [[ $before == "$text" || $before == "$text." ]] && return 0
  local role word
  for role in "$@"; do
    word=$(role_name "$role")
    [[ ${before,,} == "${word,,}" || ${before,,} == "${word,,}." ]] &&
      fail "Orca said the role \"$word\" before \"$text\""
  done
  return 0
}

# Waits until the focused object is "$1" (ROLE|name, the role as AT-SPI's
# enum: PUSH_BUTTON|Setup).
focus_is() {
  local now=
  for _ in $(seq 100); do
    now=$("$DEBIAN_PYTHON" "$probe_py" focused "${1%%|*}" 2>/dev/null || true)
    [[ $now == "$1" ]] && return 0
    sleep 0.1
  done
  fail "the focus is on \"$now\", expected \"$1\""
}

# Starts the tester in $tmp/work and waits up to 30 s for its window to be
# shown, wherever the window manager or compositor puts it; sets `app`.
start_tester_anywhere() {
  launch_tester "$tmp/work" "$tmp/skarvel.log" "$@"
  for _ in $(seq 300); do
    alive "$app" || fail "skarvel ended at start: $(cat "$tmp/skarvel.log")"
    [[ -n $(visible_window "$MAIN_TITLE") ]] && return 0
    sleep 0.1
  done
  fail "no window named \"$MAIN_TITLE\""
}

# Waits for the tester to end after what $1 names, and checks that it ended
# with status 0 and left Skarvel.cfg holding 00.
expect_clean_end() {
  for _ in $(seq 300); do alive "$app" || break; sleep 0.1; done
  alive "$app" && fail "skarvel still runs after $1"
  local rc=0
  wait "$app" || rc=$?
  [[ $rc == 0 ]] || fail "skarvel ended with status $rc after $1: $(cat "$tmp/skarvel.log")"
  expect_settings_byte 00
}
