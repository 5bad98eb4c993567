#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over the project's own
# sources, every finding an error.
#
#   tidy.sh [BUILD_DIR] [FILE ...]
#
# BUILD_DIR (default build/, or $SKARVEL_BUILD_DIR) is a built folder: its
# compile_commands.json says how each file is compiled, and moc's output must
# be there. The files are every translation unit in it under link/,
# platform/, app/, tools/, tests/ and bench/ (moc's files lie in the build
# folder and are left out), and the project's headers they include; FILE
# names some of them instead. The fuzz targets are built apart, with clang
# (scripts/fuzz.sh); what they drive is analysed here in platform/.
#
# A check that .clang-tidy names but this clang-tidy lacks fails the run,
# unless it is known to come with a later version (the table below): then
# it is named in the output, and runs on the release that has it.
# SKARVEL_CLANG_TIDY names another binary; SKARVEL_TIDY_JOBS the number of
# files analysed at once (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
if [[ $# -gt 0 && -d $1 ]]; then build=$(cd "$1" && pwd); shift; fi
tool=${SKARVEL_CLANG_TIDY:-clang-tidy}
jobs=${SKARVEL_TIDY_JOBS:-$(nproc)}
command -v "$tool" >/dev/null || { echo "tidy.sh: $tool is missing (Debian package clang-tidy)" >&2; exit 1; }
db=$build/compile_commands.json
[[ -f $db ]] || { echo "tidy.sh: $db is missing: build first (scripts/build.sh)" >&2; exit 1; }
version=$("$tool" --version | sed -n 's/.*version \([0-9][0-9]*\).*/\1/p' | head -n 1)
[[ -n $version ]] || { echo "tidy.sh: cannot tell the version of $tool" >&2; exit 1; }

# The checks .clang-tidy names one by one, against those this clang-tidy
# would run with it.
declare -A since=(
  [misc-const-correctness]=15
)
mapfile -t named < <(sed -n '/^Checks:/,/^[A-Za-z]/p' "$root/.clang-tidy" | tr ',' '\n' |
  sed 's/^[[:space:]>]*//; s/[[:space:]]*$//' | grep -E '^[a-z][a-z0-9.-]*$' | grep -v '\*' || true)
[[ ${#named[@]} -gt 0 ]] || { echo "tidy.sh: no checks named in .clang-tidy" >&2; exit 1; }
enabled=$(cd "$root" && "$tool" --list-checks | sed 1d | sed 's/^[[:space:]]*//')
for check in "${named[@]}"; do
  grep -qxF "$check" <<<"$enabled" && continue
  if [[ -n ${since[$check]:-} && $version -lt ${since[$check]} ]]; then
    echo "tidy.sh: clang-tidy $version has no $check (it comes with ${since[$check]}); the release with a newer clang-tidy runs it"
  else
    echo "tidy.sh: .clang-tidy names $check, which clang-tidy $version does not know" >&2
    exit 1
  fi
done

# The project's translation units in the build's database.
if [[ $# -gt 0 ]]; then
  files=()
  for f in "$@"; do files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
else
  mapfile -t files < <(python3 - "$db" "$root" <<'EOF'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
folders = ("link", "platform", "app", "tools", "tests", "bench")
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in folders and path.endswith(".cpp") and path not in seen:
        seen.add(path)
        print(path)
EOF
  )
fi
[[ ${#files[@]} -gt 0 ]] || { echo "tidy.sh: no translation units of the project in $db" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
began=$SECONDS
# Each file's findings in a file of its own, so that parallel runs do not mix;
# the headers of the project (not the build folder's moc output) are analysed
# with the files that include them.
printf '%s\n' "${files[@]}" | nl -nln -w1 -s' ' |
  xargs -P "$jobs" -L 1 bash -c '
    n=$1 file=$2
    if ! "$0" -p "'"$build"'" --quiet --header-filter="^'"$root"'/(link|platform|app|tools|tests|bench|fuzz)/" \
         "$file" >"'"$out"'/$n.log" 2>&1; then
      echo "$file" >"'"$out"'/$n.failed"
    fi' "$tool" || true
failed=0
for log in "$out"/*.log; do
  # clang-tidy counts the warnings it hid in system headers; that is no finding.
  grep -vE '^[0-9]+ (warning|error)s? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
done
for mark in "$out"/*.failed; do
  [[ -e $mark ]] && failed=$((failed + 1))
done
took=$((SECONDS - began))
if [[ $failed -gt 0 ]]; then
  echo "tidy.sh: clang-tidy $version found something in $failed of ${#files[@]} files (${took} s):" >&2
  cat "$out"/*.failed | sed 's/^/  /' >&2
  exit 1
fi
echo "tidy.sh: clang-tidy $version found nothing in ${#files[@]} files and the headers they include (${took} s, $jobs at once)"
