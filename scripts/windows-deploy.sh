#!/usr/bin/env bash
# Gathers Windows programs with what they load into one folder that runs
# anywhere: the programs, Qt's windows platform plugin and style plugin, and
# every DLL that any of them imports, found by reading their import tables
# (objdump -p), again for each DLL added, among Qt for Windows' DLLs and
# mingw-w64's runtime (libstdc++, libgcc, winpthread). A DLL found in
# neither is the system's own (KERNEL32.dll, USER32.dll, ...). The copies
# lose their debug information (the build folder keeps the programs with
# theirs): a folder a user runs from needs none.
#
#   windows-deploy.sh QT_PREFIX FOLDER PROGRAM.exe ...
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: windows-deploy.sh QT_PREFIX FOLDER PROGRAM.exe ..." >&2; exit 64; }
qt=$1 folder=$2; shift 2
triple=x86_64-w64-mingw32
objdump=$triple-objdump
command -v "$objdump" >/dev/null || { echo "windows-deploy.sh: $objdump is missing (binutils-mingw-w64-x86-64)" >&2; exit 1; }
gcc_runtime=$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")
search=("$qt/bin" "$gcc_runtime" "/usr/$triple/lib")

rm -rf "$folder"
mkdir -p "$folder/platforms" "$folder/styles"
cp "$@" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt"/plugins/styles/*.dll "$folder/styles/"

# Breadth first over the import tables; names compare without case, as
# Windows' loader compares them.
queue=("$folder"/*.exe "$folder"/platforms/*.dll "$folder"/styles/*.dll)
declare -A seen=()
while [[ ${#queue[@]} -gt 0 ]]; do
  file=${queue[0]} queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    for dir in "${search[@]}"; do
      found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      if [[ -n $found ]]; then
        cp "$found" "$folder/"
        queue+=("$folder/$(basename "$found")")
        break
      fi
    done
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
done
find "$folder" -type f \( -name '*.exe' -o -name '*.dll' \) -exec "$triple-strip" --strip-debug {} +
echo "windows-deploy.sh: $(find "$folder" -type f | wc -l) files, $(du -sh "$folder" | cut -f1), in $folder"
