#!/usr/bin/env bash
# Two builds of this checkout, in two folders of different paths, one after
# the other, give byte-identical Debian packages. When they differ,
# diffoscope says where.
#
#   package_reproducible.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/../e2e/lib.sh"
require_tools cmake cpack dpkg-deb git
command -v diffoscope >/dev/null || fail "diffoscope is missing (bash scripts/deps.sh diffoscope-minimal installs it)"

folders=("$tmp/first" "$tmp/the/second/build")
debs=()
for i in 0 1; do
  folder=${folders[$i]}
  start=$(date +%s)
  cmake -S "$source_dir" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    >"$tmp/configure$i.log" 2>&1 || { cat "$tmp/configure$i.log"; fail "configuring $folder failed"; }
  cmake --build "$folder" -j"$(nproc)" >"$tmp/build$i.log" 2>&1 || { tail -n 40 "$tmp/build$i.log"; fail "building in $folder failed"; }
  deb=$(bash "$source_dir/scripts/deb.sh" "$folder" 2>"$tmp/cpack$i.log") \
    || { cat "$tmp/cpack$i.log"; fail "making the package in $folder failed"; }
  debs+=("$deb")
  echo "build $((i + 1)) in $folder: $(basename "${debs[$i]}"), $(( $(date +%s) - start )) s, $(sha256sum <"${debs[$i]}" | cut -c1-16)"
done

if ! cmp -s "${debs[0]}" "${debs[1]}"; then
  diffoscope --text - "${debs[0]}" "${debs[1]}" 2>&1 | head -n 200 || true
  fail "the two builds gave different packages (diffoscope above)"
fi

# Every time in the package is the last commit's: SOURCE_DATE_EPOCH when it
# is set (as deb.sh takes it; a copy of the checkout without its history,
# such as a git worktree's in a release root, gets it from outside), else
# read from git.
epoch=${SOURCE_DATE_EPOCH:-$(git -c safe.directory='*' -C "$source_dir" log -1 --format=%ct)}
want=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
times=$(dpkg-deb --fsys-tarfile "${debs[0]}" | TZ=UTC tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
[[ $times == "$want" ]] || fail "the files in the package carry times other than the last commit's ($want): $times"
echo "identical: $(basename "${debs[0]}"), file times $want (the last commit)"
echo "PASS"
