# The stage both start-up scripts run their programs on, sourced after they
# have set `root`, `build` and the Debian packages they need beyond these:
# the tester, the simulated programmer and the floor built (a folder that the
# test script configured keeps its tests), xmapwait compiled into `work`, a
# virtual display of its own, and the simulated programmer bound as COM2 in a
# private configuration folder, its process in `sim`. Everything goes when
# the sourcing script ends.
"$root/scripts/deps.sh" libx11-dev xvfb x11-utils "${stage_packages[@]}"
[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target skarvel skarvel-sim skarvel-floor >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
gcc -O2 -o "$work/xmapwait" "$root/bench/startup/xmapwait.c" -lX11

# The display's number is one that no other X server on the machine holds.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_CONFIG_HOME=$work/config HOME=$work/home
unset QT_LOGGING_RULES
mkdir -p "$HOME" "$work/cwd"
"$build/tools/skarvel-sim" --com 2 >/dev/null &
sim=$!
for _ in $(seq 50); do [[ -e $XDG_CONFIG_HOME/skarvel/ports/com2 ]] && break; sleep 0.1; done
