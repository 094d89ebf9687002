#!/bin/bash
# Set-up, then configures and builds both targets:
#   build/x86_64  the build that runs here (game, tests, benchmarks)
#   build/i686    the shipped 32-bit build, compiled and linked only
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/tools/setup.sh"

JOBS=$(nproc)
mkdir -p "$ROOT/build"
for arch in x86_64 i686; do
  dir=$ROOT/build/$arch
  run_tests=OFF
  [ $arch = x86_64 ] && run_tests=ON
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake" \
      -DZQ_RUN_TESTS=$run_tests >"$ROOT/build/configure-$arch.log" 2>&1 ||
      { cat "$ROOT/build/configure-$arch.log" >&2; echo "build: configuring $arch failed" >&2; exit 1; }
  fi
  echo "build: $arch"
  cmake --build "$dir" -j "$JOBS"
done
