#!/bin/bash
# Set-up, then configures and builds both targets:
#   build/x86_64  the build that runs here (game, tests, benchmarks)
#   build/i686    the shipped 32-bit build (library and game), compiled and
#                 linked only
#
#   tools/build.sh                     everything, both targets
#   tools/build.sh ARCH [TARGET...]    one build (set-up for it only), and
#                                      in it only the named targets and what
#                                      they need (tools/play: x86_64 Tessolo)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
archs=(x86_64 i686)
targets=()
if [ $# -gt 0 ]; then
  case "$1" in
    x86_64|i686) archs=("$1") ;;
    *) echo "build: unknown target '$1' (x86_64 or i686)" >&2; exit 2 ;;
  esac
  shift
  targets=("$@")
fi
"$ROOT/tools/setup.sh" "${archs[@]}"

JOBS=$(nproc)
mkdir -p "$ROOT/build"
for arch in "${archs[@]}"; do
  dir=$ROOT/build/$arch
  run_tests=OFF
  [ $arch = x86_64 ] && run_tests=ON
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake" \
      -DZQ_RUN_TESTS=$run_tests >"$ROOT/build/configure-$arch.log" 2>&1 ||
      { cat "$ROOT/build/configure-$arch.log" >&2; echo "build: configuring $arch failed" >&2; exit 1; }
  fi
  if [ ${#targets[@]} -gt 0 ]; then
    echo "build: $arch (${targets[*]})"
    cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  else
    echo "build: $arch"
    cmake --build "$dir" -j "$JOBS"
  fi
done
