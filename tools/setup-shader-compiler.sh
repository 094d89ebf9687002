#!/bin/bash
# Builds the HLSL compiler library the shader packer links: vkd3d-shader,
# from the copy inside Debian's wine source package, as a native static
# library for this host. It compiles HLSL to Direct3D 11 bytecode
# (vs_4_0, ps_4_0) and to Direct3D 9 bytecode (vs_2_0, ps_2_0, ps_3_0).
#
#   tools/setup-shader-compiler.sh   (tools/setup.sh runs it)
#
# Installs into $ZQ_DEPS_CACHE/host/vkd3d-shader (default
# /var/cache/zqlib-deps/host/vkd3d-shader): lib/libvkd3d-shader.a and the
# public headers. A stamp names the pinned source version, so a second run
# returns at once. ZQ_DEBIAN_URI names the Debian mirror (setup.sh passes
# the one the machine uses).
#
# The source package comes from Debian's next release (deb-src only). Its
# package list is kept in the cache, apart from the machine's own apt lists,
# so nothing of the system's package set-up changes. The Windows headers
# the sources include are Wine's own, from the same package, the COM ones
# generated from their IDL with widl; the library is plain C and needs
# none of Wine at run time.
set -euo pipefail

WINE_SOURCE=wine
WINE_VERSION=10.0~repack-6
WINE_SUITE=trixie

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${ZQ_DEPS_CACHE:-/var/cache/zqlib-deps}
PREFIX=$CACHE/host/vkd3d-shader
STAMP=$PREFIX/stamps/$(echo "${WINE_SOURCE}_$WINE_VERSION" | tr ':' '_')
[ -f "$STAMP" ] && exit 0

SRCDIR=$CACHE/src/$(echo "${WINE_SOURCE}_$WINE_VERSION" | tr ':' '_')
APTDIR=$CACHE/apt-$WINE_SUITE-src
BUILD=$CACHE/build/host/vkd3d-shader
LOG=$CACHE/build/host/vkd3d-shader.log
mkdir -p "$SRCDIR" "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$(dirname "$BUILD")"

APT_OPTS=(-o "Dir::Etc::SourceList=$APTDIR/deb-src.sources" -o "Dir::Etc::SourceParts=$APTDIR/none"
  -o "Dir::State::Lists=$APTDIR/lists" -o "Dir::Cache=$APTDIR/cache" -o "APT::Sandbox::User=root")

fetch() {
  if [ -f "$SRCDIR/.downloaded" ]; then
    return
  fi
  cat >"$APTDIR/deb-src.sources" <<EOF
Types: deb-src
URIs: ${ZQ_DEBIAN_URI:-http://deb.debian.org/debian}
Suites: $WINE_SUITE
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get "${APT_OPTS[@]}" update
  (cd "$SRCDIR" && apt-get "${APT_OPTS[@]}" source --download-only "$WINE_SOURCE=$WINE_VERSION")
  touch "$SRCDIR/.downloaded"
}

build() {
  rm -rf "$BUILD"
  mkdir -p "$BUILD/gen" "$BUILD/obj"
  local orig
  orig=$(ls "$SRCDIR"/*.orig.tar.xz)
  # Only the compiler's sources and the headers they need. Debian's patches
  # to this part only silence format warnings of other targets.
  tar -xJf "$orig" -C "$BUILD" --strip-components=1 wine-10.0/libs/vkd3d wine-10.0/include
  local V=$BUILD/libs/vkd3d W=$BUILD/include

  cat >"$BUILD/gen/config.h" <<'EOF'
#define PACKAGE_NAME "vkd3d"
#define PACKAGE_STRING "vkd3d 1.14"
#define PACKAGE_VERSION "1.14"
#define HAVE_SYNC_ADD_AND_FETCH 1
#define HAVE_SYNC_BOOL_COMPARE_AND_SWAP 1
#define HAVE_BUILTIN_POPCOUNT 1
#define HAVE_BUILTIN_CLZ 1
#define HAVE_BUILTIN_FFS 1
EOF
  # The COM headers the sources reach through windows.h, d3dcommon.h and
  # d3dx9shader.h exist only as IDL in the source tree.
  local idl
  for idl in unknwn wtypes objidlbase objidl urlmon oleidl servprov msxml oaidl propidl ocidl d3dcommon; do
    widl -h -I"$W" -o "$BUILD/gen/$idl.h" "$W/$idl.idl"
  done
  local S=$V/libs/vkd3d-shader
  bison -d -o "$BUILD/gen/hlsl.tab.c" "$S/hlsl.y"
  bison -d -o "$BUILD/gen/preproc.tab.c" "$S/preproc.y"
  flex -o "$BUILD/gen/hlsl.yy.c" "$S/hlsl.l"
  flex -o "$BUILD/gen/preproc.yy.c" "$S/preproc.l"
  echo 'const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";' >"$BUILD/gen/env_name.c"

  local sources=("$V"/libs/vkd3d-common/{debug,error,memory,utf8}.c "$S"/*.c "$BUILD"/gen/*.c)
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
    'gcc -c -O2 -w -DVKD3D_NO_WIN32_TYPES -DVKD3D_NO_VULKAN_H -DLIBVKD3D_SHADER_SOURCE \
       -I"$1/gen" -I"$2/include/private" -I"$2/include" -I"$2/libs/vkd3d-shader" -I"$3" \
       "$4" -o "$1/obj/$(basename "$4" .c).o"' _ "$BUILD" "$V" "$W" {}
  [ "$(ls "$BUILD"/obj/*.o | wc -l)" = "${#sources[@]}" ] || { echo "not every source compiled" >&2; exit 1; }

  rm -rf "$PREFIX"
  mkdir -p "$PREFIX/lib" "$PREFIX/include" "$PREFIX/stamps"
  ar rcs "$PREFIX/lib/libvkd3d-shader.a" "$BUILD"/obj/*.o
  cp "$V/include/vkd3d_shader.h" "$V/include/vkd3d_types.h" "$PREFIX/include/"
  cp "$V/COPYING" "$PREFIX/COPYING"
  rm -rf "$BUILD"
}

echo "setup: building the shader compiler (vkd3d-shader of $WINE_SOURCE $WINE_VERSION)"
set +e
(set -e; fetch; build) >"$LOG" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "setup: building the shader compiler failed (log: $LOG)" >&2
  exit 1
fi
touch "$STAMP"
