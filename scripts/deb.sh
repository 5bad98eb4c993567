#!/usr/bin/env bash
# Makes the Debian package as Debian's builders make it, and prints the path
# of the binary package:
#   1. the source package from this checkout: skarvel_VERSION.orig.tar.xz
#      (the checkout's files as git sees them, debian/ left out), debian/ as
#      skarvel_VERSION-REVISION.debian.tar.xz, and the .dsc (dpkg-source);
#   2. a minimal root of this machine's release (scripts/debian-root.sh, from
#      the package source apt here uses), kept as a tarball;
#   3. the binary packages built from the .dsc by sbuild in that root, in
#      unshare mode: the root is unpacked afresh, only build-essential and the
#      Build-Depends are installed, and the build runs as an ordinary user
#      (Rules-Requires-Root: no). The build log is skarvel_*_ARCH.build.
#
#   deb.sh [OUT_DIR]                      default: build-deb/ in the checkout
#   deb.sh --again OUT_DIR DIR [SBUILD_OPTION ...]
#                                         builds OUT_DIR's .dsc once more, in
#                                         OUT_DIR's root, into DIR
#
# Install the package with: sudo apt-get install ./build-deb/skarvel_*.deb
# As root it first installs the tools it needs, as scripts/deps.sh does.
# Runs as root or as a user with subordinate ids (/etc/subuid), as sbuild's
# unshare mode needs; as root, root gets a range when it has none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
again=
if [[ ${1:-} == --again ]]; then
  [[ $# -ge 3 ]] || { echo "usage: deb.sh --again OUT_DIR DIR [SBUILD_OPTION ...]" >&2; exit 64; }
  out=$2 again=$3
  shift 3
else
  [[ $# -le 1 ]] || { echo "usage: deb.sh [OUT_DIR]" >&2; exit 64; }
  out=${1:-$root/build-deb}
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The tools it builds with (as root, scripts/deps.sh installs what is
# missing; otherwise it prints the apt-get line). iproute2: Debian 13's
# sbuild cuts the build off the network and brings up its own loopback.
"$root/scripts/deps.sh" dpkg-dev sbuild mmdebstrap uidmap iproute2

# sbuild's unshare mode maps the root's users onto the caller's subordinate
# ids. Root has none on a fresh Debian machine: give it a range past every
# range there is.
me=$(id -un)
if [[ $(id -u) == 0 ]]; then
  for file in /etc/subuid /etc/subgid; do
    grep -q "^$me:" "$file" 2>/dev/null && continue
    start=$(awk -F: '{ end = $2 + $3; if (end > max) max = end } END { print (max > 100000 ? max : 100000) }' \
      "$file" 2>/dev/null || echo 100000)
    echo "$me:$start:65536" >>"$file"
    echo "deb.sh: $file gives $me the subordinate ids $start to $((start + 65535)), for sbuild's unshare mode" >&2
  done
fi
for file in /etc/subuid /etc/subgid; do
  grep -q "^$me:" "$file" 2>/dev/null ||
    { echo "deb.sh: $me has no subordinate ids in $file, which sbuild's unshare mode needs (sudo usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $me)" >&2; exit 1; }
done

release=$(bash "$root/scripts/debian-root.sh" --host-release)
arch=$(dpkg --print-architecture)
tarball=$out/$release-$arch.tar.gz

build() {
  local into=$1; shift
  mkdir -p "$into"
  local dsc=("$out"/skarvel_*.dsc)
  local log=$into/sbuild.out
  # Lintian, piuparts and autopkgtest run as tests of their own
  # (tests/release), against what this build made.
  if ! (cd "$into" && sbuild --chroot-mode=unshare --chroot="$tarball" --dist="$release" --arch="$arch" \
          --no-run-lintian --no-run-piuparts --no-run-autopkgtest --build-dir="$into" "$@" "${dsc[0]}" \
          >"$log" 2>&1); then
    tail -n 60 "$log" >&2
    echo "deb.sh: sbuild failed; its log: $(ls "$into"/*.build 2>/dev/null | head -n1)" >&2
    exit 1
  fi
  ls "$into"/skarvel_*_"$arch".deb
}

if [[ -n $again ]]; then
  [[ -f $tarball ]] || { echo "deb.sh: no root in $out: run deb.sh $out first" >&2; exit 1; }
  build "$(mkdir -p "$again" && cd "$again" && pwd)" "$@"
  exit 0
fi

# 1. The source package. The upstream tarball's files carry the time of the
# changelog's last entry, belong to root, and come in name order, so that one
# checkout always gives the same bytes.
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
epoch=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
rm -rf "${out:?}"/skarvel[-_]*
list() {
  if git -c safe.directory='*' -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files alike (uncommitted work is built too), but for
    # what .gitignore leaves out and what is gone from the work tree.
    git -c safe.directory='*' -C "$root" ls-files -z -co --exclude-standard |
      while IFS= read -r -d '' f; do [[ -e $root/$f || -L $root/$f ]] && printf '%s\0' "$f"; done
  else
    (cd "$root" && find . \( -path ./.git -o -path './build*' -o -path ./out \) -prune -o \
      \( -type f -o -type l \) -printf '%P\0')
  fi
}
list | grep -zv '^debian/' |
  tar -C "$root" --null -T - --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
    --mode=go-w --transform="s,^,skarvel-$upstream/," -cf - |
  xz -T1 >"$out/skarvel_$upstream.orig.tar.xz"
tar -C "$out" -xf "$out/skarvel_$upstream.orig.tar.xz"
cp -R "$root/debian" "$out/skarvel-$upstream/"
(cd "$out" && dpkg-source -b "skarvel-$upstream" >"$out/dpkg-source.out" 2>&1) ||
  { cat "$out/dpkg-source.out" >&2; echo "deb.sh: dpkg-source could not build the source package" >&2; exit 1; }
rm -rf "${out:?}/skarvel-$upstream"

# 2. The clean root, made anew each time: sbuild brings its package lists up
# to date and installs only what the build needs into a fresh copy.
rm -f "$tarball"
bash "$root/scripts/debian-root.sh" "$release" "$tarball"

# 3. The build.
build "$out"
