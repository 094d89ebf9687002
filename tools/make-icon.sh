#!/bin/bash
# Draws the game icon: four falling-block cells on a dark field, at 16, 32
# and 48 pixels, into one .ico file.
set -euo pipefail
out=${1:?usage: make-icon.sh OUTPUT.ico}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 48x48 xc:'#101828' \
  -fill '#f0a020' -stroke '#603000' -strokewidth 2 \
  -draw 'rectangle 4,26 15,37' -draw 'rectangle 16,26 27,37' -draw 'rectangle 28,26 39,37' \
  -draw 'rectangle 16,14 27,25' \
  -fill '#30c0f0' -stroke '#104060' \
  -draw 'rectangle 30,4 41,15' \
  "$tmp/icon48.png"
convert "$tmp/icon48.png" \( -clone 0 -resize 32x32 \) \( -clone 0 -resize 16x16 \) "$out"
