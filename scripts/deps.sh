#!/usr/bin/env bash
# Installs the Debian packages the tester needs to build and run, and those
# named on the command line (the test script names its own).
# As root it installs what is missing (apt-get update first); otherwise it
# prints the one apt-get line to run and fails.
set -euo pipefail

packages=(
  cmake g++ make             # the build
  qt6-base-dev libgl-dev     # Qt 6 Widgets (its CMake files look for OpenGL headers)
  qt6-wayland                # the window on a Wayland desktop without XWayland
  libxcb1-dev                # the window's icon name on X
  fonts-dejavu-core          # the face the window is laid out in
  xvfb xauth xdotool imagemagick  # run.sh without a display: a virtual one, "Ende" and a screenshot
)
packages+=("$@")
# SKARVEL_DEPS_LIST=1: only name them, one a line (scripts/test-release.sh
# keeps a root while the list is the same).
if [[ ${SKARVEL_DEPS_LIST:-} == 1 ]]; then printf '%s\n' "${packages[@]}"; exit 0; fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
