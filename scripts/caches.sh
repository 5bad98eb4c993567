# Sourced by the scripts that keep something for the next run. Every cache
# lies outside the checkout, where another clone on this machine finds it:
#   $skarvel_cache      ~/.cache/skarvel (or $SKARVEL_CACHE_DIR): the other
#                       release's root, the package roots, clang-tidy's results
#   use_ccache CHECKOUT sets ccache_launcher: the CMake arguments that put
#                       every compile behind ccache, in its own folder
#                       (~/.cache/ccache), when it is installed (the test
#                       script installs it); empty otherwise.
# ccache takes paths relative to the checkout and hashes no working folder:
# the builds name no folder in their objects (-ffile-prefix-map), so one
# clone's objects serve another's.
# A compile whose source, headers, flags or compiler changed runs again.
# Depend mode: ccache reads the headers from the compiler's own dependency
# file, instead of running the preprocessor once more on a miss (on a cold
# build, a second preprocessing of every file).
skarvel_cache=${SKARVEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/skarvel}
use_ccache() {
  ccache_launcher=()
  if command -v ccache >/dev/null; then
    ccache_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$1 CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
  fi
}
