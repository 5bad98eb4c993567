#!/usr/bin/env bash
# Makes a minimal Debian root (mmdebstrap --variant=apt) of the release given,
# from the package source that apt on this machine uses: the same mirrors,
# with this machine's release name swapped for the one asked for
# (bookworm-updates becomes trixie-updates, and so on). No mirror is named
# here.
#
#   debian-root.sh RELEASE DIR [MMDEBSTRAP_OPTIONS ...]
#   debian-root.sh --host-release        prints this machine's release name
#
# DIR may also be a tarball's name (root.tar, root.tar.gz). The package lists
# stay in the root, so that apt-get there installs without fetching them
# again. Runs as root, or as a user with subordinate ids (mmdebstrap then
# works in unshare mode); prints mmdebstrap's log and fails when the root
# cannot be made.
set -euo pipefail

host_release() {
  local VERSION_CODENAME=
  # shellcheck disable=SC1091
  source /etc/os-release
  [[ -n $VERSION_CODENAME ]] || { echo "debian-root.sh: /etc/os-release names no release" >&2; exit 1; }
  echo "$VERSION_CODENAME"
}
if [[ ${1:-} == --host-release ]]; then host_release; exit 0; fi

[[ $# -ge 2 ]] || { echo "usage: debian-root.sh RELEASE DIR [MMDEBSTRAP_OPTIONS ...]" >&2; exit 64; }
release=$1 dir=$2; shift 2
command -v mmdebstrap >/dev/null || { echo "debian-root.sh: mmdebstrap is missing (bash scripts/deps.sh mmdebstrap)" >&2; exit 1; }
host=$(host_release)

# The package source, as apt on this machine has it configured.
eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
files=()
[[ -n ${list:-} && -s $list ]] && files+=("$list")
for f in "${parts:-/nonexistent/}"*.list "${parts:-/nonexistent/}"*.sources; do
  [[ -s $f ]] && files+=("$f")
done
[[ ${#files[@]} -gt 0 ]] || { echo "debian-root.sh: apt here has no package source (${list:-?}, ${parts:-?})" >&2; exit 1; }

# One copy of each, the release renamed where it is a whole word:
# "bookworm", "bookworm-updates" and "bookworm-security" all change.
sources=$(mktemp -d)
trap 'rm -rf "$sources"' EXIT
n=0
for f in "${files[@]}"; do
  n=$((n + 1))
  sed "s/\\b$host\\b/$release/g" "$f" >"$sources/$n-$(basename "$f")"
done

# What apt here is told about the source's dates goes along (a mirror that
# serves a snapshot has Release files past their valid-until date).
options=()
for option in Acquire::Check-Valid-Until Acquire::Check-Date; do
  value=$(apt-config shell v "$option" | sed -n "s/^v='\\(.*\\)'\$/\\1/p")
  [[ -n $value ]] && options+=("--aptopt=$option \"$value\"")
done

log=$(mktemp)
if ! mmdebstrap --variant=apt --skip=cleanup/apt/lists "${options[@]}" "$@" \
       "$release" "$dir" "$sources"/* >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  rm -f "$log"
  echo "debian-root.sh: mmdebstrap could not make a $release root from apt's package source (${files[*]})" >&2
  exit 1
fi
rm -f "$log"
