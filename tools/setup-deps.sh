#!/bin/bash
# Builds the third-party libraries listed in tools/deps.txt as static
# libraries for one target, from Debian's source packages; for x86_64, the
# build that carries the tests and benchmarks, also those of
# tools/deps-tests.txt.
#
#   tools/setup-deps.sh x86_64|i686
#
# Sources are fetched once into $ZQ_DEPS_CACHE/src (default
# /var/cache/zqlib-deps/src); each target installs into
# $ZQ_DEPS_CACHE/<triplet>. A package is rebuilt only when its stamp for the
# pinned Debian version is missing, so a second run returns at once.
set -euo pipefail

ARCH=${1:?usage: setup-deps.sh x86_64|i686}
case "$ARCH" in
  x86_64|i686) ;;
  *) echo "setup-deps: unknown target '$ARCH'" >&2; exit 2 ;;
esac

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${ZQ_DEPS_CACHE:-/var/cache/zqlib-deps}
TRIPLET=$ARCH-w64-mingw32
PREFIX=$CACHE/$TRIPLET
SRCROOT=$CACHE/src
BUILDROOT=$CACHE/build/$TRIPLET
JOBS=$(nproc)
TOOLCHAIN=$ROOT/cmake/toolchain-$ARCH.cmake

DEP_LISTS=("$ROOT/tools/deps.txt")
[ "$ARCH" = x86_64 ] && DEP_LISTS+=("$ROOT/tools/deps-tests.txt")

mkdir -p "$PREFIX/stamps" "$SRCROOT" "$BUILDROOT"

# Directory name safe for a Debian version (epochs carry a colon).
version_dir() {
  echo "$1_$2" | tr ':' '_'
}

# Fetches and unpacks the source package once; prints its source tree.
fetch_source() {
  local pkg=$1 ver=$2 dir
  dir=$SRCROOT/$(version_dir "$pkg" "$ver")
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source --download-only "$pkg=$ver" >download.log 2>&1); then
      echo "setup-deps: could not download source package $pkg $ver (see $dir/download.log)" >&2
      exit 1
    fi
    if ! (cd "$dir" && dpkg-source -x ./*.dsc tree >unpack.log 2>&1); then
      echo "setup-deps: could not unpack source package $pkg $ver (see $dir/unpack.log)" >&2
      exit 1
    fi
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

cmake_build() {
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF \
    "$@"
  cmake --build "$bld" -j "$JOBS"
  cmake --install "$bld"
}

autotools_configure() {
  local src=$1 bld=$2
  shift 2
  mkdir -p "$bld"
  (cd "$bld" &&
    CC=$TRIPLET-gcc-posix CXX=$TRIPLET-g++-posix AR=$TRIPLET-gcc-ar-posix RANLIB=$TRIPLET-gcc-ranlib-posix \
    CFLAGS="-O2" CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" \
    PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH="" \
    "$src/configure" --host="$TRIPLET" --prefix="$PREFIX" --disable-shared --enable-static "$@")
}

autotools_build() {
  autotools_configure "$@"
  make -C "$2" -j "$JOBS"
  make -C "$2" install
}

build_package() {
  local pkg=$1 src=$2 bld=$3
  case "$pkg" in
    zlib)
      # Debian's zlib source lacks the Windows resource files, so build the
      # static library alone and install it by hand.
      cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release
      cmake --build "$bld" -j "$JOBS" --target zlibstatic
      mkdir -p "$PREFIX/include" "$PREFIX/lib"
      cp "$src/zlib.h" "$bld/zconf.h" "$PREFIX/include/"
      cp "$bld/libzlibstatic.a" "$PREFIX/lib/libz.a"
      ;;
    libpng1.6)
      cmake_build "$src" "$bld" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"
      ;;
    libjpeg-turbo)
      cmake_build "$src" "$bld" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
      ;;
    tiff)
      # With its JPEG codecs (compression 6 and 7) over the project's
      # libjpeg. Installed through a staging directory, each file moved into
      # place whole: other builds may link against the cache meanwhile.
      local stage=$bld/stage
      cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF \
        -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
        -Dcxx=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF \
        -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Dzlib=ON \
        -DJPEG_LIBRARY="$PREFIX/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$PREFIX/include" \
        -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"
      cmake --build "$bld" -j "$JOBS"
      cmake --install "$bld"
      grep -q '^#define JPEG_SUPPORT' "$stage/include/tiffconf.h" || { echo "libtiff built without JPEG" >&2; exit 1; }
      mkdir -p "$PREFIX/include" "$PREFIX/lib"
      for header in "$stage"/include/*.h; do
        cp "$header" "$PREFIX/include/.$(basename "$header").new"
        mv -f "$PREFIX/include/.$(basename "$header").new" "$PREFIX/include/$(basename "$header")"
      done
      cp "$stage/lib/libtiff.a" "$PREFIX/lib/.libtiff-core.a.new"
      mv -f "$PREFIX/lib/.libtiff-core.a.new" "$PREFIX/lib/libtiff-core.a"
      # The codecs need libjpeg and zlib after libtiff on a link line. The
      # libtiff.a that links find is a linker script naming all three in
      # that order, so a link finds them whatever order it lists them in.
      printf 'INPUT ( "%s" "%s" "%s" )\n' "$PREFIX/lib/libtiff-core.a" "$PREFIX/lib/libjpeg.a" \
        "$PREFIX/lib/libz.a" >"$PREFIX/lib/.libtiff.a.new"
      mv -f "$PREFIX/lib/.libtiff.a.new" "$PREFIX/lib/libtiff.a"
      ;;
    libogg)
      cmake_build "$src" "$bld" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
      ;;
    libvorbis)
      cmake_build "$src" "$bld" -DBUILD_TESTING=OFF \
        -DOGG_INCLUDE_DIR="$PREFIX/include" -DOGG_LIBRARY="$PREFIX/lib/libogg.a"
      ;;
    libtheora)
      autotools_configure "$src" "$bld" --disable-examples --disable-oggtest --disable-vorbistest \
        --disable-sdltest --disable-spec --disable-doc --disable-asm --disable-encode
      # Only the libraries and headers: the documentation does not build here.
      make -C "$bld/lib" -j "$JOBS" install
      make -C "$bld/include" install
      make -C "$bld" install-pkgconfigDATA
      ;;
    opus)
      # The CMake files of this release are incomplete; use its configure.
      autotools_build "$src" "$bld" --disable-doc --disable-extra-programs --disable-stack-protector
      ;;
    opusfile)
      autotools_build "$src" "$bld" --disable-http --disable-examples --disable-doc
      ;;
    bullet)
      cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF \
        -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYBULLET=OFF -DBUILD_BULLET3=OFF \
        -DUSE_GLUT=OFF -DUSE_GRAPHICAL_BENCHMARK=OFF -DINSTALL_LIBS=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
      cmake --build "$bld" -j "$JOBS" --target BulletDynamics BulletCollision LinearMath
      mkdir -p "$PREFIX/include/bullet" "$PREFIX/lib"
      (cd "$src/src" && find . -name '*.h' -exec cp --parents {} "$PREFIX/include/bullet/" \;)
      find "$bld" -name 'libBulletDynamics.a' -o -name 'libBulletCollision.a' -o -name 'libLinearMath.a' |
        xargs -I{} cp {} "$PREFIX/lib/"
      ;;
    googletest)
      cmake_build "$src" "$bld" -Dgtest_disable_pthreads=ON -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
      ;;
    benchmark)
      cmake_build "$src" "$bld" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DGIT_VERSION=1.7.1 -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
      ;;
    libsamplerate)
      # The benchmark's peer of the resampler.
      cmake_build "$src" "$bld" -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
      ;;
    soundtouch)
      # The benchmark's peer of the time stretch, in float samples. Its SSE
      # code (chosen at run time) needs the instruction set enabled on i686.
      local flags=()
      [ "$ARCH" = i686 ] && flags=(-DCMAKE_CXX_FLAGS=-msse2)
      cmake_build "$src" "$bld" -DSOUNDSTRETCH=OFF -DSOUNDTOUCH_DLL=OFF -DOPENMP=OFF -DINTEGER_SAMPLES=OFF "${flags[@]}"
      ;;
    *)
      echo "setup-deps: no build recipe for $pkg" >&2
      exit 1
      ;;
  esac
}

while read -r pkg ver variant; do
  [ -n "$pkg" ] || continue
  stamp=$PREFIX/stamps/$(version_dir "$pkg" "$ver")${variant:++$variant}
  [ -f "$stamp" ] && continue
  src=$(fetch_source "$pkg" "$ver")
  bld=$BUILDROOT/$pkg
  rm -rf "$bld"
  echo "setup-deps: building $pkg $ver for $TRIPLET"
  set +e
  (set -e; build_package "$pkg" "$src" "$bld") >"$BUILDROOT/$pkg.log" 2>&1
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    echo "setup-deps: building $pkg $ver for $TRIPLET failed (log: $BUILDROOT/$pkg.log)" >&2
    exit 1
  fi
  rm -rf "$bld"
  # Drop stamps of other versions of this package. Those of this version
  # stay: a build variant adds to what the plain build gave (its stamp
  # keeps older set-ups from building the package again over it).
  for old in "$PREFIX/stamps/$(version_dir "$pkg" "")"*; do
    case "$old" in
      "$PREFIX/stamps/$(version_dir "$pkg" "$ver")"*) ;;
      *) rm -f "$old" ;;
    esac
  done
  touch "$stamp"
done < <(grep -hv '^#' "${DEP_LISTS[@]}")
