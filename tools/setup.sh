#!/bin/bash
# All host set-up, idempotent: Debian packages, the deb-src entry, the
# third-party libraries for both targets (or only for the targets named,
# x86_64 and i686). A second run only checks.
set -euo pipefail

TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(x86_64 i686)

ROOT=$(cd "$(dirname "$0")/.." && pwd)

SUDO=""
if [ "$(id -u)" != 0 ]; then
  SUDO=sudo
fi

APT_UPDATED=0
apt_update_once() {
  if [ $APT_UPDATED = 0 ]; then
    $SUDO apt-get update -qq
    APT_UPDATED=1
  fi
}

# 1. Packages.
mapfile -t PACKAGES < <(grep -v '^#' "$ROOT/tools/packages.txt" | tr ' ' '\n' | grep -v '^$')
MISSING=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    MISSING+=("$pkg")
  fi
done
if [ ${#MISSING[@]} -gt 0 ]; then
  echo "setup: installing ${MISSING[*]}"
  apt_update_once
  if ! $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${MISSING[@]}" >/tmp/zqlib-apt.log 2>&1; then
    echo "setup: installing packages failed (see /tmp/zqlib-apt.log)" >&2
    exit 1
  fi
fi

# 2. A deb-src entry beside the Debian entry, for the source packages.
has_deb_src() {
  grep -rhqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
debian_uri() {
  local uri
  uri=$(awk '/^URIs:/ { u = $2 } /^Suites:/ && u != "" && $0 ~ /bookworm( |$)/ { print u; exit }' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}
if ! has_deb_src; then
  echo "setup: adding a deb-src entry"
  $SUDO tee /etc/apt/sources.list.d/zqlib-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: $(debian_uri)
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  APT_UPDATED=0
  apt_update_once
fi

# 3. Third-party libraries for the targets.
for target in "${TARGETS[@]}"; do
  "$ROOT/tools/setup-deps.sh" "$target"
done

# 4. The HLSL compiler library of the shader packer, for the host (every
# build of the library packs its shaders).
ZQ_DEBIAN_URI=$(debian_uri) "$ROOT/tools/setup-shader-compiler.sh"
