#!/usr/bin/env bash
# Where the tester's start-up goes against its floor, in instructions, which
# (unlike times) do not move with the machine's load: each program runs once
# under callgrind on a virtual display, with the simulated programmer bound
# as COM2 as in startup.sh, and its counts are dumped the moment its window
# is mapped. Prints both totals and the functions whose inclusive counts
# differ most between the two.
#
#   bash bench/startup/profile.sh [OUTDIR]     (the callgrind files stay in OUTDIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
out=${1:-$(mktemp -d)}
mkdir -p "$out"
stage_packages=(valgrind python3)
source "$root/bench/startup/stage.sh"

# One program under callgrind, its counts dumped when its window is mapped:
# leaves $out/NAME.callgrind.
profile() {
  local name=$1 title=$2; shift 2
  local t0 pid
  # Once without callgrind first, for the page cache and fontconfig's cache.
  t0=$("$work/xmapwait" --now)
  (cd "$work/cwd" && exec "$@") >/dev/null 2>&1 &
  pid=$!
  "$work/xmapwait" "$title" "$t0" 20 >/dev/null || true
  kill "$pid"; wait "$pid" 2>/dev/null || true

  rm -f "$work/$name".cg.*
  t0=$("$work/xmapwait" --now)
  (cd "$work/cwd" && exec valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg.%p" "$@") >/dev/null 2>&1 &
  pid=$!
  "$work/xmapwait" "$title" "$t0" 300 >/dev/null || { echo "profile.sh: $name did not show its window" >&2; exit 1; }
  callgrind_control --dump "$pid" >/dev/null
  # The dump is written under the process's own number, with the suffix .1.
  for _ in $(seq 100); do compgen -G "$work/$name.cg.$pid.1" >/dev/null && break; sleep 0.1; done
  sleep 0.5
  kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
  cp "$work/$name.cg.$pid.1" "$out/$name.callgrind"
}
profile skarvel "Skarvel2 Tester V1" "$build/app/skarvel"
profile floor "Skarvel2 Floor" "$build/bench/skarvel-floor"
kill "$sim"

python3 - "$out/skarvel.callgrind" "$out/floor.callgrind" <<'PY'
import re, subprocess, sys

def inclusive(path):
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                          capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+) \([^)]*\)\s+(.*)$", line)
        if not m or m.group(2).startswith("=>"):
            continue
        # The library by its file name only; recursion levels ('2) as one.
        name = re.sub(r"\[/[^\]]*/", "[", re.sub(r"'\d+", "", m.group(2)))
        counts[name] = counts.get(name, 0) + int(m.group(1).replace(",", ""))
    return counts

tester, floor = inclusive(sys.argv[1]), inclusive(sys.argv[2])
total_t, total_f = tester.pop("PROGRAM TOTALS"), floor.pop("PROGRAM TOTALS")
print(f"instructions up to the window shown: skarvel {total_t:,}, floor {total_f:,}, {total_t / total_f:.2f}x")
print(f"{'skarvel':>13} {'floor':>13} {'difference':>13}  function (inclusive)")
# The programs' own entry points differ by name; the rest is Qt and the system.
names = sorted(set(tester) | set(floor), key=lambda n: -abs(tester.get(n, 0) - floor.get(n, 0)))
for name in [n for n in names if "(below main)" not in n and "libc_start" not in n][:30]:
    t, f = tester.get(name, 0), floor.get(name, 0)
    print(f"{t:>13,} {f:>13,} {t - f:>+13,}  {name[:140]}")
PY
echo "callgrind files: $out/skarvel.callgrind, $out/floor.callgrind (callgrind_annotate reads them)"
