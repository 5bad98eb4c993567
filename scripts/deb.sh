#!/usr/bin/env bash
# Makes the Debian package as Debian's builders make it, and prints the path
# of the binary package:
#   1. the source package from this checkout: skarvel_VERSION.orig.tar.xz
#      (the checkout's files as git sees them, debian/ left out), debian/ as
#      skarvel_VERSION-REVISION.debian.tar.xz, and the .dsc (dpkg-source);
#   2. a minimal root of this machine's release (scripts/debian-root.sh, from
#      the package source apt here uses), the same with build-essential and
#      the Build-Depends, and the same with what autopkgtest installs in its
#      testbed before the package, each kept as a tarball (and for the next
#      run);
#   3. the binary packages built from the .dsc by sbuild in the second, in
#      unshare mode: the root is unpacked afresh, holds only build-essential
#      and the Build-Depends, and the build runs as an ordinary user
#      (Rules-Requires-Root: no). The build log is skarvel_*_ARCH.build.
#
#   deb.sh [OUT_DIR]                      default: build-deb/ in the checkout
#   deb.sh --again OUT_DIR DIR [SBUILD_OPTION ...]
#                                         builds OUT_DIR's .dsc once more, in
#                                         OUT_DIR's root, into DIR
#   deb.sh --roots                        makes only the roots (step 2), for
#                                         the next run (the test script, beside
#                                         its builds)
#
# Install the package with: sudo apt-get install ./build-deb/skarvel_*.deb
# As root it first installs the tools it needs, as scripts/deps.sh does.
# Runs as root or as a user with subordinate ids (/etc/subuid), as sbuild's
# unshare mode needs; as root, root gets a range when it has none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
again= roots_only=
if [[ ${1:-} == --roots ]]; then
  [[ $# -eq 1 ]] || { echo "usage: deb.sh --roots" >&2; exit 64; }
  roots_only=1 out=
elif [[ ${1:-} == --again ]]; then
  [[ $# -ge 3 ]] || { echo "usage: deb.sh --again OUT_DIR DIR [SBUILD_OPTION ...]" >&2; exit 64; }
  out=$2 again=$3
  shift 3
else
  [[ $# -le 1 ]] || { echo "usage: deb.sh [OUT_DIR]" >&2; exit 64; }
  out=${1:-$root/build-deb}
fi
if [[ -z $roots_only ]]; then
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
fi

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
# The clean root (piuparts starts from it too); the root that sbuild builds
# in: the clean root with build-essential and the Build-Depends already
# installed, so that the two builds of a run (the second for
# reproducibility) do not each install them; and autopkgtest's testbed: the
# clean root with what autopkgtest would install there before the package on
# every run, the tests' own Depends (debian/tests/control, without the
# package, "@") and the tools it unpacks the source package with. The
# package and what it depends on are installed in each run, as autopkgtest
# does. The last two are not compressed: each is several times the size of
# the clean one, and gzip works on one core (the clean one is gzipped, as
# piuparts reads nothing else).
tarball=$out/$release-$arch.tar.gz
build_tarball=$out/$release-$arch-build.tar
testbed_tarball=$out/$release-$arch-testbed.tar

build() {
  local into=$1; shift
  mkdir -p "$into"
  local dsc=("$out"/skarvel_*.dsc)
  local log=$into/sbuild.out
  # Lintian, piuparts and autopkgtest run as tests of their own
  # (tests/release), against what this build made.
  if ! (cd "$into" && sbuild --chroot-mode=unshare --chroot="$build_tarball" --dist="$release" --arch="$arch" \
          --no-run-lintian --no-run-piuparts --no-run-autopkgtest --build-dir="$into" "$@" "${dsc[0]}" \
          >"$log" 2>&1); then
    tail -n 60 "$log" >&2
    echo "deb.sh: sbuild failed; its log: $(ls "$into"/*.build 2>/dev/null | head -n1)" >&2
    exit 1
  fi
  ls "$into"/skarvel_*_"$arch".deb
}

if [[ -n $again ]]; then
  [[ -f $build_tarball ]] || { echo "deb.sh: no root in $out: run deb.sh $out first" >&2; exit 1; }
  build "$(mkdir -p "$again" && cd "$again" && pwd)" "$@"
  exit 0
fi

# 2. The roots, made before the source package: deb.sh --roots makes only
# them. They are kept in ~/.cache/skarvel/package-roots (or
# $SKARVEL_CACHE_DIR), where the next run, from any clone, finds them, under
# a hash of what they are made of: the release, the scripts that make them,
# debian/control's Build-Depends, and the package lists that apt here last
# fetched (its Release files). A new package list on the mirror, once apt
# here has fetched it, makes them anew; sbuild brings a kept root's packages
# up to date before it builds in any case.
source "$root/scripts/caches.sh"
cache=$skarvel_cache/package-roots
mkdir -p "$cache"
build_depends=$(awk '/^Build-Depends:/ { f = 1; sub(/^Build-Depends:/, ""); print; next }
  f && /^[ \t]/ { print; next } { f = 0 }' "$root/debian/control" | tr -s ' \t\n' ' ')
[[ -n $build_depends ]] || { echo "deb.sh: debian/control names no Build-Depends" >&2; exit 1; }
# Every test's Depends, the package itself ("@", "@builddeps@") left out;
# dpkg-dev and apt-utils are what autopkgtest installs to unpack a .dsc.
test_depends=$(awk 'tolower($1) == "depends:" { f = 1; sub(/^[^:]*:/, ""); print; next }
  f && /^[ \t]/ { print; next } { f = 0 }' "$root/debian/tests/control" | tr ',' '\n' |
  sed 's/^[ \t]*//; s/[ \t]*$//' | grep -v -e '^@' -e '^$' | sort -u | paste -sd, | sed 's/,/, /g')
test_depends="${test_depends:+$test_depends, }dpkg-dev, apt-utils"
key=$({ echo "$release $arch $build_depends $test_depends"
        cat "$root/scripts/debian-root.sh" "$0"
        cat /var/lib/apt/lists/*Release 2>/dev/null || true; } | sha256sum | cut -c1-16)
clean=$cache/$release-$arch-$key.tar.gz
builder=$cache/$release-$arch-build-$key.tar
testbed=$cache/$release-$arch-testbed-$key.tar
# The lock's descriptor is closed for everything started under it:
# mmdebstrap hands apt a descriptor number for dash to redirect to, and dash
# knows none past 9.
exec 8>"$cache/lock"
flock 8
# The three are made at once: each is mostly waiting for the mirror and dpkg.
making=() began=$SECONDS
make_root() { # make_root WHAT TARBALL [MMDEBSTRAP_OPTION ...], in the background
  local what=$1 into=$2 new=${2%.tar*}.new.tar${2##*.tar}; shift 2
  if [[ -f $into ]]; then
    echo "deb.sh: the $what kept from an earlier run" >&2
    return 0
  fi
  { bash "$root/scripts/debian-root.sh" "$release" "$new" "$@" 8>&- && mv "$new" "$into" &&
      echo "deb.sh: the $what made: $((SECONDS - began)) s" >&2; } &
  making+=($!)
}
make_root "clean root" "$clean"
make_root "build root" "$builder" --variant=buildd \
  --customize-hook="chroot \"\$1\" apt-get satisfy -y -q --no-install-recommends '$build_depends'"
make_root "testbed" "$testbed" \
  --customize-hook="chroot \"\$1\" apt-get satisfy -y -q --no-install-recommends '$test_depends'"
failed=0
for pid in "${making[@]}"; do wait "$pid" || failed=1; done
[[ $failed == 0 ]] || { echo "deb.sh: the package's roots could not be made" >&2; exit 1; }
# Roots of earlier keys go.
find "$cache" -maxdepth 1 -name "$release-$arch-*.tar*" \
  ! -name "${clean##*/}" ! -name "${builder##*/}" ! -name "${testbed##*/}" -delete
flock -u 8
[[ -z $roots_only ]] || exit 0
rm -f "$tarball" "$build_tarball" "$testbed_tarball"
ln "$clean" "$tarball" 2>/dev/null || cp "$clean" "$tarball"
ln "$builder" "$build_tarball" 2>/dev/null || cp "$builder" "$build_tarball"
ln "$testbed" "$testbed_tarball" 2>/dev/null || cp "$testbed" "$testbed_tarball"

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

# 3. The build.
build "$out"
