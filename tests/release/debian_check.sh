#!/usr/bin/env bash
# One of Debian's checks on the package that release.debian_build made in DIR:
#
#   hardening     hardening-check on every ELF file in the package: each
#                 protection that this release's dpkg-buildflags gives under
#                 hardening=+all is there
#   blhc          every compile and link line of the build log has the flags
#   lintian       no finding at all, pedantic and informational ones included
#                 (an override says why); source and binary packages
#   reproducible  the .dsc built once more by sbuild in the same root, at
#                 another build path, later, without the tests (the nocheck
#                 profile), gives the same bytes; diffoscope says where not
#   piuparts      installed, removed and purged in a clean root: nothing left
#   autopkgtest   the tests in debian/tests, against the installed package,
#                 in a clean root that holds the tests' own Depends already
#                 (autopkgtest-virt-unshare)
#
#   debian_check.sh CHECK DIR
set -euo pipefail
check=$1 dir=$2
source "$(dirname "$0")/../e2e/lib.sh"
arch=$(dpkg --print-architecture)
release=$(bash "$(dirname "$0")/../../scripts/debian-root.sh" --host-release)
debs=("$dir"/skarvel_*_"$arch".deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "no package in $dir: release.debian_build makes it"
tarball=$dir/$release-$arch.tar.gz
case $check in
hardening)
  need_tools hardening-check:devscripts gcc:gcc readelf:binutils
  # dpkg-buildflags --query-features names each protection with "Enabled:";
  # hardening-check's --noX leaves out what this release does not give.
  # "branch" is control-flow protection on amd64 (-fcf-protection: IBT and
  # SHSTK) and branch protection on arm64; each architecture has only its own.
  # Stack clash protection hardening-check only reports: a program with no
  # large stack frame has nothing to probe.
  declare -A skip=([pie]=--nopie [stackprotector]=--nostackprotector [fortify]=--nofortify
                   [relro]=--norelro [bindnow]=--nobindnow)
  case $arch in
  amd64) skip[branch]=--nocfprotection other=--nobranchprotection ;;
  arm64) skip[branch]=--nobranchprotection other=--nocfprotection ;;
  *) other= ;;
  esac
  enabled=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --query-features hardening |
    awk '/^Feature:/ { f = $2 } /^Enabled: yes/ { print f }')
  echo "dpkg-buildflags gives: $(echo "$enabled" | paste -sd' ')"
  known=$(hardening-check --help 2>&1 || true)
  options=()
  [[ -n $other && $known == *"$other"* ]] && options+=("$other")
  for feature in "${!skip[@]}"; do
    if ! grep -qx "$feature" <<<"$enabled" && [[ $known == *"${skip[$feature]}"* ]]; then
      options+=("${skip[$feature]}")
    fi
  done
  # Control-flow protection is a mark on the whole program that the linker
  # sets only when every object it links has it, the C library's start files
  # too. Where a program of the release's own toolchain, built with the same
  # flags, gets no mark either, the toolchain cannot give it (Debian 13:
  # crti.o and crtn.o carry none, and /usr/bin/ls has none): the package's own
  # objects are checked for it instead.
  cfi_objects=
  if [[ $arch == amd64 ]] && grep -qx branch <<<"$enabled"; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    echo 'int main(void) { return 0; }' >"$tmp/reference.c"
    # shellcheck disable=SC2046 # the flags are words
    gcc $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get LDFLAGS) \
      "$tmp/reference.c" -o "$tmp/reference" || fail "the release's toolchain builds no program"
    unset DEB_BUILD_MAINT_OPTIONS
    if ! readelf -n "$tmp/reference" | grep -q 'x86 feature: IBT, SHSTK'; then
      echo "a program of this toolchain, built with the same flags, has no control-flow protection mark either:"
      echo "its objects are checked instead (the build log's, below)"
      options+=(--nocfprotection)
      cfi_objects=1
    fi
  fi
  echo "hardening-check ${options[*]}"
  dpkg-deb -x "$deb" "$tmp/root"
  elves=()
  while IFS= read -r -d '' f; do
    [[ $(head -c4 "$f" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] && elves+=("$f")
  done < <(find "$tmp/root" -type f -print0)
  [[ ${#elves[@]} -gt 0 ]] || fail "no ELF file in the package"
  hardening-check "${options[@]}" "${elves[@]}" | sed "s,$tmp/root,,"
  [[ ${PIPESTATUS[0]} == 0 ]] || fail "hardening-check finds a protection missing"
  if [[ -n $cfi_objects ]]; then
    # Every line of the build that compiles an object has -fcf-protection
    # (moc's runs of the preprocessor alone, -E, make none), whatever name
    # the compiler has there (/usr/bin/c++, or the triplet's g++ on Debian
    # testing).
    log=("$dir"/skarvel_*_"$arch".build)
    lines=$(grep -E ' -o [^ ]+\.o -c ' "${log[0]}" | grep -v -- ' -E ' || true)
    [[ -n $lines ]] || fail "no compile line in the build log"
    without=$(grep -vc -- '-fcf-protection' <<<"$lines" || true)
    [[ $without == 0 ]] || fail "$without compile lines lack -fcf-protection"
    echo "control-flow protection: all $(wc -l <<<"$lines") compile lines have -fcf-protection"
  fi
  echo "PASS: ${#elves[@]} ELF files"
  ;;
blhc)
  need_tools blhc:blhc
  log=("$dir"/skarvel_*_"$arch".build)
  # --all: every flag of hardening=+all; --debian: PIE is the compiler's
  # default here, with no flag on the command line.
  blhc --all --debian --line-numbers "${log[0]}" || fail "blhc finds lines without the hardening flags"
  echo "PASS: $(grep -c -- ' -c ' "${log[0]}") compile lines"
  ;;
lintian)
  need_tools lintian:lintian
  # The source package and each binary package. Not the .changes: sbuild
  # names the release it built for there (bookworm, trixie), where the
  # changelog names the one an upload would go to (unstable).
  packages=("$dir"/skarvel_*.dsc "$dir"/*_"$arch".deb)
  options=(--pedantic --info --fail-on error,warning,info,pedantic)
  # The package follows the policy that its .dsc names. A lintian that
  # knows only older ones (Debian 12's knows up to 4.6.2) cannot judge that
  # and calls it newer than it knows: that alone it is not asked.
  policy=$(sed -n 's/^Standards-Version: *//p' "${packages[0]}")
  known=$(grep -o '"version" : "[0-9.]*"' /usr/share/lintian/data/debian-policy/releases.json |
    cut -d'"' -f4 | sort -V | tail -n1)
  if dpkg --compare-versions "$policy" gt "$known"; then
    echo "Standards-Version $policy is newer than this lintian knows ($known): newer-standards-version not asked"
    options+=(--suppress-tags newer-standards-version)
  fi
  # Two runs: the first shows the overrides too, which --fail-on then counts
  # as findings; the second gives the verdict. Root is how this suite runs;
  # lintian only says it would rather not.
  lintian "${options[@]}" --display-experimental --show-overrides "${packages[@]}" 2>&1 |
    grep -v '^running with root privileges is not recommended!$' || true
  lintian "${options[@]}" "${packages[@]}" >/dev/null 2>&1 || fail "lintian has findings (above)"
  echo "PASS: lintian $(lintian --version | awk '{print $2}')"
  ;;
reproducible)
  need_tools diffoscope:diffoscope-minimal
  again=$dir/again
  rm -rf "$again"
  second=$(bash "$(dirname "$0")/../../scripts/deb.sh" --again "$dir" "$again" \
             --build-path=/build/a/second/and/deeper/build/path --profiles=nocheck) ||
    fail "the second build failed"
  same=()
  for first in "$dir"/*.deb; do
    other=$again/$(basename "$first")
    [[ -f $other ]] || fail "the second build made no $(basename "$first")"
    if ! cmp -s "$first" "$other"; then
      diffoscope --text - "$first" "$other" 2>&1 | head -n 200 || true
      fail "the two builds gave different $(basename "$first") (diffoscope above)"
    fi
    same+=("$(basename "$first") $(sha256sum <"$first" | cut -c1-16)")
  done
  printf 'identical: %s\n' "${same[@]}"
  echo "PASS"
  ;;
piuparts)
  need_tools piuparts:piuparts
  # The root's own package source (--keep-sources-list): the same as apt's
  # here, as scripts/debian-root.sh made it.
  piuparts --distribution="$release" --keep-sources-list --basetgz="$tarball" "$deb" >"$tmp/piuparts.log" 2>&1 ||
    { tail -n 60 "$tmp/piuparts.log"; fail "piuparts failed"; }
  grep -E 'INFO: (PASS|Installation|Removal|Purging)' "$tmp/piuparts.log" | cut -c1-160
  ;;
autopkgtest)
  need_tools autopkgtest:autopkgtest newuidmap:uidmap
  dsc=("$dir"/skarvel_*.dsc)
  rc=0
  # The testbed (scripts/deb.sh): autopkgtest installs the package and what
  # it depends on there, as in a clean root.
  autopkgtest --output-dir "$tmp/out" "$deb" "${dsc[0]}" -- unshare --release "$release" --arch "$arch" \
    --tarball "$dir/$release-$arch-testbed.tar" >"$tmp/autopkgtest.log" 2>&1 || rc=$?
  grep -vE '^(Get|Selecting|Preparing|Unpacking|Setting up|Processing triggers)' "$tmp/autopkgtest.log" | tail -n 40
  [[ $rc == 0 ]] || fail "autopkgtest ended with status $rc"
  # What the package depends on came with it, not with the testbed.
  grep -q '^Unpacking libqt6widgets6' "$tmp/autopkgtest.log" ||
    fail "autopkgtest did not install the Qt runtime with the package: the testbed has it already"
  echo "PASS"
  ;;
*)
  echo "usage: debian_check.sh hardening|blhc|lintian|reproducible|piuparts|autopkgtest DIR" >&2
  exit 64
  ;;
esac
