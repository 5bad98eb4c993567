#!/usr/bin/env bash
# Lays out every C++ file of the project as .clang-format says.
#
#   format.sh           rewrites the files that differ, in place
#   format.sh --check   changes nothing; lists each file that differs with
#                       clang-format's word on its first lines, and fails
#
# The files are the C++ sources and headers that git tracks under link/,
# platform/, app/, tools/, tests/, bench/ and fuzz/ (in a copy without git
# history, the same folders as they lie). Debian 12's clang-format 14 and
# Debian 13's 19 lay this code out alike with the options in .clang-format,
# so the check runs on both releases; SKARVEL_CLANG_FORMAT names another
# binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=
case ${1:-} in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: format.sh [--check]" >&2; exit 64 ;;
esac
tool=${SKARVEL_CLANG_FORMAT:-clang-format}
command -v "$tool" >/dev/null || { echo "format.sh: $tool is missing (Debian package clang-format)" >&2; exit 1; }

cd "$root"
folders=(link platform app tools tests bench fuzz)
if git -c safe.directory='*' rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git -c safe.directory='*' ls-files -- "${folders[@]}" | grep -E '\.(cpp|h|c)$')
else
  mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
fi
[[ ${#files[@]} -gt 0 ]] || { echo "format.sh: no C++ files found under ${folders[*]}" >&2; exit 1; }

if [[ -z $check ]]; then
  "$tool" -i --style=file "${files[@]}"
  echo "format.sh: ${#files[@]} files laid out with $("$tool" --version | grep -o 'version [0-9.]*')"
  exit 0
fi

# --dry-run -Werror names every line that would change as an error; a file
# the tool cannot read or a .clang-format it does not take fails as well.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
version=$("$tool" --version | grep -o 'version [0-9.]*')
if "$tool" --style=file --dry-run -Werror "${files[@]}" >"$out" 2>&1; then
  echo "format.sh: all ${#files[@]} C++ files laid out as .clang-format says ($version)"
  exit 0
fi
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$out" | uniq)
head -n 40 "$out" >&2
echo "format.sh: ${#bad[@]} of ${#files[@]} files are not laid out as .clang-format says ($version):" >&2
printf '  %s\n' "${bad[@]}" >&2
echo "format.sh: lay them out with: bash scripts/format.sh" >&2
exit 1
