# Sourced first by each screen-reader test, with the script's arguments: starts
# the script again inside a private session bus (dbus-run-session), so that
# the bus, and everything started on it, ends with the script.
if [[ -z ${SKARVEL_IN_PRIVATE_SESSION:-} ]]; then
  command -v dbus-run-session >/dev/null || { echo "FAIL: dbus-run-session is missing (bash scripts/test.sh installs dbus-daemon)" >&2; exit 1; }
  SKARVEL_IN_PRIVATE_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi
