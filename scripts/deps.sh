#!/usr/bin/env bash
# Installs the Debian packages the tester needs to build, run and test.
# As root it installs what is missing (apt-get update first); otherwise it
# prints the one apt-get line to run and fails.
set -euo pipefail

packages=(
  cmake g++ make dpkg-dev file   # dpkg-dev and file: CPack reads the .deb's dependencies
  qt6-base-dev libgl-dev     # Qt 6 Widgets (its CMake files look for OpenGL headers)
  qt6-wayland                # the window on a Wayland desktop without XWayland
  libxcb1-dev                # the window's icon name on X
  libgtest-dev               # GoogleTest
  xvfb xauth xdotool x11-utils imagemagick  # a virtual display, clicks and screenshots
  openbox                    # a window manager that frames the window in the placement tests
  fonts-dejavu-core fonts-liberation2 fonts-noto-core  # the faces the status text must fit in
)
packages+=("$@")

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
