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

# Each file analysed alone, at most $jobs at once; the headers of the project
# (not the build folder's moc output) are analysed with the files that
# include them.
#
# A file's clean result is kept in ~/.cache/skarvel/tidy (or
# $SKARVEL_CACHE_DIR/tidy) under a hash of everything it depends on:
# clang-tidy's version output, .clang-tidy, the file's compile command, and its
# preprocessed source with its comments, which holds every header it
# includes and every NOLINT. That is the compiler's own -E -C with that
# command and -fdirectives-only: the includes, conditions and definitions
# done, the macros left unexpanded, a tenth of the time of a whole -E and no
# less telling (the expansions follow from it, the flags and the compiler,
# whose version is hashed too). While all of them are the same, the result is
# too, and the file is not analysed again. The checkout's and the build
# folder's paths are hashed as names of their own, so that another clone's
# results serve this one; the header filter names the same folders in both.
# Only clean results are kept: a file with findings is analysed every run.
source "$root/scripts/caches.sh"
cache=$skarvel_cache/tidy
mkdir -p "$cache"
began=$SECONDS
rc=0
summary=$(python3 - "$tool" "$db" "$root" "$build" "$cache" "$jobs" "${files[@]}" <<'PY'
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys, time

tool, db, root, build, cache, jobs = sys.argv[1:7]
files = sys.argv[7:]
header_filter = "^" + root + "/(link|platform|app|tools|tests|bench|fuzz)/"
commands = {}
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    args = entry.get("arguments") or shlex.split(entry["command"])
    commands.setdefault(path, (entry["directory"], args))


def neutral(data):
    # The longer path first: the build folder often lies in the checkout.
    for path, name in sorted(((build, b"@BUILD@"), (root, b"@ROOT@")), key=lambda p: -len(p[0])):
        data = data.replace(path.encode(), name)
    return data


tool_id = subprocess.run([tool, "--version"], capture_output=True, check=True).stdout
config = open(os.path.join(root, ".clang-tidy"), "rb").read()
compiler_ids = {}


def key_of(path):
    directory, args = commands[path]
    pre, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c" and not a.startswith("-o"):
            pre.append(a)
    source = subprocess.run(pre + ["-E", "-C", "-fdirectives-only", "-o", "-"], cwd=directory,
                            capture_output=True)
    if source.returncode != 0:
        return None
    if pre[0] not in compiler_ids:
        compiler_ids[pre[0]] = subprocess.run([pre[0], "--version"], cwd=directory, capture_output=True).stdout
    h = hashlib.sha256()
    for part in (tool_id, compiler_ids[pre[0]], config, neutral(json.dumps(args).encode()),
                 neutral(header_filter.encode()), neutral(source.stdout)):
        h.update(hashlib.sha256(part).digest())
    return h.hexdigest()


# clang-tidy counts the warnings it hid in system headers; that is no finding.
noise = re.compile(r"^([0-9]+ (warning|error)s? generated\.|Suppressed [0-9]+ warnings.*|Use -header-filter.*)$")


def analyse(path):
    key = key_of(path) if path in commands else None
    mark = os.path.join(cache, key) if key else None
    if mark and os.path.exists(mark):
        os.utime(mark)
        return path, True, True, ""
    run = subprocess.run([tool, "-p", build, "--quiet", "--header-filter=" + header_filter, path],
                         capture_output=True, text=True)
    output = "\n".join(l for l in (run.stdout + run.stderr).splitlines() if not noise.match(l))
    if run.returncode == 0 and mark:
        with open(mark + ".new", "w") as f:
            f.write(path + "\n")
        os.replace(mark + ".new", mark)
    return path, run.returncode == 0, False, output


failed, cached = [], 0
with concurrent.futures.ThreadPoolExecutor(int(jobs)) as pool:
    for path, ok, hit, output in pool.map(analyse, files):
        if output.strip():
            print(output, file=sys.stderr)
        cached += hit
        if not ok:
            failed.append(path)
# Results unused for a month go.
for entry in os.scandir(cache):
    if time.time() - entry.stat().st_mtime > 30 * 86400:
        os.remove(entry.path)
print(cached)
for path in failed:
    print(path)
sys.exit(1 if failed else 0)
PY
) || rc=$?
took=$((SECONDS - began))
mapfile -t lines <<<"$summary"
cached=${lines[0]:-0}
if [[ $rc -ne 0 ]]; then
  failed=("${lines[@]:1}")
  [[ ${#failed[@]} -gt 0 ]] || { echo "tidy.sh: the analysis itself failed" >&2; exit 1; }
  echo "tidy.sh: clang-tidy $version found something in ${#failed[@]} of ${#files[@]} files (${took} s):" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "tidy.sh: clang-tidy $version found nothing in ${#files[@]} files and the headers they include (${took} s, $jobs at once; $cached unchanged since a clean analysis, not analysed again)"
