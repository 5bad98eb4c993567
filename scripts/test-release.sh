#!/usr/bin/env bash
# Runs the whole test script (scripts/test.sh) in a Debian root of another
# release, as on a fresh machine of that release: a copy of this checkout
# (uncommitted changes included, build folders left out) in a minimal root
# made by scripts/debian-root.sh, where test.sh installs what it needs and
# builds and tests everything.
#
#   test-release.sh [--fresh] [--prepare] RELEASE [COMMAND ...]
#
# COMMAND (default: bash scripts/test.sh) runs in the copy, /src in the root,
# as root there. --prepare only makes the root ready: made or brought up to
# date, and given what the test script needs (test.sh --prepare: its
# packages and, in the Debian 13 root, Qt for Windows); the test
# script does that beside its own builds, and the run after it starts at
# once.
#
# The root is kept for the next run, outside the checkout, where another
# clone on this machine finds it too: $SKARVEL_CACHE_DIR/releases/RELEASE
# (default ~/.cache/skarvel). It is used again only while its package list is
# the same (the packages the root is made with, debian-root.sh, and those the
# test script installs, as scripts/deps.sh names them: their hash is kept
# beside the root); then apt brings its packages up to date first. Otherwise,
# or with --fresh, it is made anew. A root in use is locked: a second run
# waits for the first.
# In a kept root, /src keeps its build folders, and only the checkout's files
# are replaced, so that make rebuilds what changed. Bound into the root, as
# they lie on this machine:
#   - ccache's folder (~/.cache/ccache), so that its compiles are cached too;
#   - ~/.cache/skarvel/tidy, the static analysis' results (scripts/tidy.sh);
#   - ~/.cache/skarvel/apt-archives/RELEASE, the packages apt downloads;
#   - ~/.cache/skarvel/package-roots, the Debian package tests' clean roots
#     (scripts/deb.sh);
#   - ~/.cache/skarvel/qt-windows, Qt for Windows built from the release's
#     source (scripts/qt-windows.sh);
#   - ~/.cache/skarvel/realdrivers, the real-driver guest's kernels
#     (tests/realdrivers/vm.sh).
# What the tests left (build/test-artifacts) stays in the root's /src until
# the next run. Needs root: the root gets its own mount and process
# namespaces, /proc, /sys, /dev (with a private pseudo-terminal instance),
# /dev/shm and /run, all gone when the run ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
fresh= prepare=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --fresh) fresh=1 ;;
    --prepare) prepare=1 ;;
    *) echo "test-release.sh: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
[[ $# -ge 1 ]] || { echo "usage: test-release.sh [--fresh] [--prepare] RELEASE [COMMAND ...]" >&2; exit 64; }
release=$1; shift
command=("$@")
[[ ${#command[@]} -gt 0 ]] || command=(bash scripts/test.sh)
[[ -z $prepare ]] || command=(bash scripts/test.sh --prepare)
[[ $(id -u) == 0 ]] || { echo "test-release.sh: the $release root needs root (mounts, pivot_root)" >&2; exit 1; }
for tool in unshare pivot_root mount tar flock sha256sum; do
  command -v "$tool" >/dev/null || { echo "test-release.sh: $tool is missing" >&2; exit 1; }
done
took() { echo "$(( $(date +%s) - $1 )) s"; }
began=$(date +%s)

source "$here/caches.sh"
cache=$skarvel_cache
ccache_dir=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
root=$cache/releases/$release
archives=$cache/apt-archives/$release
mkdir -p "$cache/releases" "$archives/partial" "$cache/tidy" "$cache/package-roots" "$cache/qt-windows" "$cache/realdrivers" "$ccache_dir"
# The lock is this script's alone: what it starts gets no descriptor of it
# (mmdebstrap, in the root too, hands dash a descriptor number, and dash
# knows none past 9).
exec 9>"$root.lock"
if ! flock -n 9; then
  echo "test-release.sh: the $release root is in use by another run; waiting for it"
  flock 9
fi
# A root left by a run that was cut short may still have mounts inside it
# (a private namespace takes its mounts along when it ends, so normally none).
{ grep -F " $root/" /proc/mounts || true; } | cut -d" " -f2 | sort -r | while read -r m; do umount -l "$m"; done

# What the root holds: what debian-root.sh makes, with the packages below,
# and what the test script installs in it (scripts/deps.sh names them).
# While these are the same, the root is too.
include=ca-certificates,git,mount
key=$({ echo "$release $include"
        cat "$here/debian-root.sh"
        SKARVEL_DEPS_LIST=1 bash "$here/test.sh" --install | LC_ALL=C sort -u; } | sha256sum | cut -d' ' -f1)
if [[ -n $fresh || ! -e $root/src || $(cat "$root.key" 2>/dev/null) != "$key" ]]; then
  rm -f "$root.key"
  rm -rf --one-file-system "$root"
  step=$(date +%s)
  # mount: umount, which leaves the machine's own / behind (below).
  bash "$here/debian-root.sh" "$release" "$root" --include="$include" 9>&-
  echo "$release root made: $(took "$step")"
  echo "$key" >"$root.key"
  upgrade=
else
  echo "$release root kept from an earlier run (its package list is unchanged)"
  upgrade=1
fi
# A root that --prepare brought up to date for this run needs it no more.
if [[ -n $prepare ]]; then
  rm -f "$root.prepared"
elif [[ -e $root.prepared ]]; then
  rm -f "$root.prepared"
  upgrade=
fi

# The checkout as a fresh clone would have it, plus what is not committed
# yet; the history comes along, for the package's time stamp. A kept root's
# build folders stay; everything else of the last copy goes.
step=$(date +%s)
mkdir -p "$root/src"
find "$root/src" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf --one-file-system {} +
rm -rf --one-file-system "$root/tmp" && mkdir -m 1777 "$root/tmp"
# A file that changes while it is read (an editor saving it) comes as tar
# read it, which is tar's status 1.
{ tar -C "$checkout" --exclude='./build*' --exclude='./out' --warning=no-file-changed -cf - . || [[ $? == 1 ]]; } |
  tar -C "$root/src" -xf -
echo "checkout copied: $(took "$step")"

# apt keeps what it fetched, for the next run; the copy in the root is the
# only one apt sees.
cat >"$root/etc/apt/apt.conf.d/90skarvel-keep-archives" <<'EOF'
APT::Keep-Downloaded-Packages "true";
Binary::apt::APT::Keep-Downloaded-Packages "true";
EOF
rm -f "$root/etc/apt/apt.conf.d/docker-clean"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The package's time stamp is the last commit's, read here: the copy of a
# git worktree has no history of its own.
epoch=${SOURCE_DATE_EPOCH:-$(git -c safe.directory='*' -C "$checkout" log -1 --format=%ct 2>/dev/null || true)}

step=$(date +%s)
rc=0
# The environment is the root's own, but for CI (a skip fails there) and the
# terminal; nothing of this machine's PATH (a pyenv, say) goes in.
env -i CI="${CI:-}" TERM="${TERM:-dumb}" SOURCE_DATE_EPOCH="$epoch" UPGRADE="$upgrade" \
  unshare --mount --pid --fork --mount-proc="$root/proc" bash -c '
  set -e
  root=$1 archives=$2 ccache_dir=$3 cache=$4
  # The root a mount of its own, as / is on a machine: unshare --mount in the
  # root (the clean-root package test) makes / private, which needs / to be
  # a mount point.
  mount --rbind "$root" "$root"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount -t devtmpfs devtmpfs "$root/dev" 2>/dev/null || mount --rbind /dev "$root/dev"
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  [[ -e $root/dev/ptmx ]] || touch "$root/dev/ptmx"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mkdir -m 1777 "$root/run/lock"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  mkdir -p "$root/root/.cache/ccache" "$root/root/.cache/skarvel/tidy" "$root/root/.cache/skarvel/package-roots" \
    "$root/root/.cache/skarvel/qt-windows" "$root/root/.cache/skarvel/realdrivers"
  mount --bind "$ccache_dir" "$root/root/.cache/ccache"
  mount --bind "$cache/tidy" "$root/root/.cache/skarvel/tidy"
  mount --bind "$cache/package-roots" "$root/root/.cache/skarvel/package-roots"
  mount --bind "$cache/qt-windows" "$root/root/.cache/skarvel/qt-windows"
  mount --bind "$cache/realdrivers" "$root/root/.cache/skarvel/realdrivers"
  # The root becomes / by pivot_root, not chroot: a process in a chroot may
  # make no user namespace, and sbuild and autopkgtest make one each (their
  # unshare modes). The / of this machine is let go of.
  mkdir -p "$root/.host"
  cd "$root"
  pivot_root . .host
  cd /
  umount -l /.host
  rmdir /.host
  exec /usr/bin/env -i CI="$CI" TERM="$TERM" HOME=/root LANG=C.UTF-8 \
    ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    SKARVEL_RELEASE_PASS=1 UPGRADE="$UPGRADE" bash -c "
      set -e
      if [[ -n \$UPGRADE ]]; then
        echo \"bringing the kept root up to date (apt-get update, upgrade)\"
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get upgrade -y -qq >/dev/null
      fi
      unset UPGRADE
      cd /src && exec \"\$@\"" bash "${@:5}"
' bash "$root" "$archives" "$ccache_dir" "$cache" "${command[@]}" 9>&- || rc=$?
echo "${command[*]} in the $release root: $(took "$step"), status $rc"
[[ -z $prepare || $rc != 0 ]] || touch "$root.prepared"
echo "$release pass: $(took "$began") in all"
[[ $rc == 0 ]] || echo "the $release root's build folders and test artifacts: $root/src" >&2
exit "$rc"
