#!/usr/bin/env bash
# The tester with the keyboard only and with a screen reader, on the real
# assistive stack: a private session bus, the AT-SPI bus, Qt's bridge, Orca
# (its "SPEECH OUTPUT" is what a blind operator hears), xdotool for the keys
# and AT-SPI (pyatspi) to read the tree and press buttons.
#
#   screenreader.sh SKARVEL SKARVEL_SIM ARTIFACT_DIR
#
# The walk: a silent programmer at start, the focus on connect, Tab round the
# tool bar, an error box, a programmer that answers, Return on connect,
# Orca's read-the-status-bar command, Tab through all controls, commands by
# Return and by AT-SPI, Setup pressed through AT-SPI and its lists, the about
# box by its key, and the quit key. What Orca said at each step goes to
# ARTIFACT_DIR/screenreader-speech.txt, Orca's log to screenreader-orca.log,
# every AT-SPI event the tester sent, with each step's name where it ends, to
# screenreader-atspi-events.txt, and the window with its focus ring after the
# connect to screenreader-focus.png. A run that fails also leaves, in
# ARTIFACT_DIR/screenreader-failure/, everything Orca said, the simulator's
# and the tester's logs and a picture of the screen as it was at the failure.
set -euo pipefail
source "$(dirname "$0")/session.sh" "$@"
skarvel=$1 sim=$2 artifacts=$3
source "$(dirname "$0")/lib.sh"
need Xvfb xdotool openbox xprop import perl
mkdir -p "$artifacts"
# Orca's whole debug log stays with the artifacts, and a failure keeps the
# rest of its story, taken before anything is stopped.
evidence=$artifacts/screenreader-failure
rm -rf "$evidence"
keep_evidence() {
  local rc=$1
  cp -f "$tmp/$ORCA_LOG_NAME" "$artifacts/screenreader-orca.log" 2>/dev/null || true
  [[ $rc == 0 ]] && return 0
  mkdir -p "$evidence"
  if [[ -n ${DISPLAY:-} ]]; then import -window root "$evidence/screen.png" 2>/dev/null || true; fi
  spoken >"$evidence/spoken.txt" 2>/dev/null || true
  cp -f "$tmp/$ORCA_LOG_NAME" "$evidence/orca.log" 2>/dev/null || true
  cp -f "$tmp/sim.log" "$evidence/sim.log" 2>/dev/null || true
  cp -f "$tmp/skarvel.log" "$evidence/skarvel.log" 2>/dev/null || true
  cp -f "$transcript" "$evidence/speech.txt" 2>/dev/null || true
  echo "evidence of the failure: $evidence ($(cd "$evidence" && ls | paste -sd' '))" >&2
}
transcript=$artifacts/screenreader-speech.txt
events=$artifacts/screenreader-atspi-events.txt
trap 'keep_evidence $?; cleanup' EXIT
: >"$transcript"
: >"$events"
step() {
  echo "$1: $(said_since_mark)" >>"$transcript"
  echo "--- $1" >>"$events"
}

start_xvfb
start_openbox
start_atspi
start_orca
"$DEBIAN_PYTHON" "$probe_py" events "$events" &
pids+=($!)
for _ in $(seq 100); do grep -qx listening "$events" && break; sleep 0.1; done
grep -qx listening "$events" || fail "the AT-SPI event listener did not start"

# Under AddressSanitizer the tester is not checked for leaks here: Qt 6.4's
# AT-SPI bridge keeps a copy of each key event until the screen reader has
# answered for it, and drops the copy without freeing it when the key's
# widget is gone by then (Return closing a box), which depends on how quickly
# Orca answers. Debian's Qt has no symbols to name it in
# tests/lsan.supp; the window tests check the same code for leaks.
if [[ -n ${ASAN_OPTIONS:-} ]]; then export ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0; fi

# Start with a programmer that does not answer.
start_sim "$sim" --silent
sim_pid=${pids[-1]}
mark_speech
start_tester_anywhere "$skarvel"
said "kein Skarvel gefunden"
focus_is "PUSH_BUTTON|Verbindung herstellen"
# What Orca calls a button, as AT-SPI names the role on this release.
button=$(role_name PUSH_BUTTON)
said "Verbindung herstellen $button"
probe window "kein Skarvel gefunden"
# The news is spoken once, by itself: no role of the panel or its bar first.
news_roles=(NOTIFICATION LABEL STATUS_BAR)
said_once_alone "kein Skarvel gefunden" "${news_roles[@]}"
step "start, silent programmer"

# With the commands disabled, Tab cycles through the tool bar.
for name in "Setup" "Über Skarvel2 Tester" "Ende" "Verbindung herstellen"; do
  mark_speech
  press Tab
  focus_is "PUSH_BUTTON|$name"
  said "$name $button"
done

# The programmer gone and its COM link dead: connect (F5) brings the error
# report, an alert that Orca reads out.
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
ln -sfn "$tmp/no-such-device" "$XDG_CONFIG_HOME/skarvel/ports/com2"
mark_speech
press F5
said "Unable to open com port (win error code: 2)"
box=$(probe box ALERT)
[[ $box == "ALERT|skarvel|Unable to open com port (win error code: 2)" ]] || fail "error report: $box"
step "error box (F5 with the port gone)"
press Return
focus_is "PUSH_BUTTON|Verbindung herstellen"

# A programmer that answers; Return on connect identifies, and the focus goes
# to the first command.
start_sim "$sim" --force
mark_speech
press Return
said "Skarvel gefunden,Software: V2 R3 Hardware: V2"
focus_is "PUSH_BUTTON|16F84"
[[ $(received | tr '\n' ' ') == "01 " ]] || fail "after connect the programmer received: $(received | tr '\n' ' ')"
probe window "Skarvel gefunden,Software: V2 R3 Hardware: V2"
said_once_alone "Skarvel gefunden,Software: V2 R3 Hardware: V2" "${news_roles[@]}"
step "Return on connect"
import -window root "$artifacts/screenreader-focus.png"

# Orca's "read the status bar" (Insert+Enter on the keypad, twice) finds it.
mark_speech
type_keys keydown Insert key --delay 100 KP_Enter KP_Enter keyup Insert
said "Skarvel gefunden,Software: V2 R3 Hardware: V2"
step "Orca reads the status bar"

# Tab walks the controls in order (connect is disabled now) and comes back.
for name in ICSP 16F876 16F873 "5 V an" "5 V aus" "12 V an" "12 V aus" \
            "Setup" "Über Skarvel2 Tester" "Ende" 16F84; do
  press Tab
  focus_is "PUSH_BUTTON|$name"
done

# Return presses the focused command; AT-SPI's Press presses another. (The
# keypad's Enter is Orca's "where am I" in its desktop layout and never
# reaches the window while Orca runs; the window test presses it.)
mark_speech
press Return
wait_for_bytes 4 300
press Tab
focus_is "PUSH_BUTTON|ICSP"
press Return
wait_for_bytes 7 300
[[ $(probe press "5 V an") == returned ]] || fail "Press on 5 V an"
wait_for_bytes 8 300
got=$(received | tr '\n' ' ')
[[ $got == "01 02 00 00 02 01 00 0d " ]] || fail "the programmer received: $got"
step "Return on 16F84 and on ICSP, Press on 5 V an"

# Setup through AT-SPI: the call returns while the modal dialog is open. Its
# lists speak their value when they take the focus and when it changes.
mark_speech
setup_mark=$speech_mark
[[ $(probe press "Setup") == returned ]] || fail "Press on Setup"
probe box DIALOG >/dev/null
dialog=$(role_name DIALOG) combo=$(role_name COMBO_BOX)
said "Setup $dialog"
said "Port $combo"
said "COM2"
step "Press on Setup"
probe combos >"$tmp/combos.txt"
cat "$tmp/combos.txt"
mark_speech
press Tab
said "Baud rate $combo"
said "19200"
step "Tab to Baud rate"
# The list the dialog opened on was presented once: whatever Orca had still
# to say of it came before the focus moved on.
port_times=$(spoken | tail -n +"$((setup_mark + 1))" | grep -cF -- "Port $combo" || true)
[[ $port_times == 1 ]] || fail "Orca presented the Port list $port_times times as Setup opened, expected once"
mark_speech
press Down
said "38400"
step "Down in the Baud rate list"
# Esc cancels the dialog.
press Escape
focus_is "PUSH_BUTTON|ICSP"

# The about box by its key: a dialog whose text Orca reads.
mark_speech
press F1
said "Skarvel2 Tester V1"
box=$(probe box DIALOG)
[[ $box == "DIALOG|skarvel|Skarvel2 Tester V1"* ]] || fail "about box: $box"
step "F1 (about)"
press Return
focus_is "PUSH_BUTTON|ICSP"

# The quit key ends the program with the settings file written.
# The window is gone before the keys are up: nothing to wait for.
xdotool_keys key ctrl+q
expect_clean_end Ctrl+Q
echo "--- what Orca said, step by step ($transcript)"
cat "$transcript"
echo "PASS"
