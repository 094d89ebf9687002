#!/bin/bash
# Draws the built-in font's glyph picture: the codes 0-127 in 16 columns
# and 8 rows of 8 x 16 pixel cells (code = row x 16 + column), white
# glyphs on magenta, which is transparent. The printable ASCII codes come
# from IPA Gothic (Debian's fonts-ipafont-gothic) at 16 pixels without
# antialiasing; the control codes stay empty.
#
#   make-font-sheet.sh OUTPUT.bmp
set -euo pipefail
out=${1:?usage: make-font-sheet.sh OUTPUT.bmp}
font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
if [ ! -f "$font" ]; then
  font=$(fc-match -f '%{file}' 'IPAGothic:style=Regular')
fi
[ -f "$font" ] || { echo "make-font-sheet: IPA Gothic is not installed (fonts-ipafont-gothic)" >&2; exit 1; }

args=()
for code in $(seq 33 126); do
  ch=$(printf "\\x$(printf %x "$code")")
  # The text of -annotate takes % and \ as escapes.
  case $ch in
    %) ch='%%' ;;
    \\) ch='\\' ;;
  esac
  args+=(-annotate "+$((code % 16 * 8))+$((code / 16 * 16 + 14))" "$ch")
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 128x128 xc:magenta -alpha off +antialias -font "$font" -pointsize 16 -density 72 -fill white \
  "${args[@]}" -type Palette "BMP3:$tmp/sheet.bmp"
mv "$tmp/sheet.bmp" "$out"
