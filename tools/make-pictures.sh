#!/bin/bash
# Draws Tessolo's pictures into OUTDIR (the game's "Picture" folder): the
# 40 x 40 blocks, the 16 x 16 mini block, the 480 x 600 field frame, the
# 492 x 120 box background, the buttons, the 80 x 40 panel cursor and the
# 1150 x 720 title background.
set -euo pipefail
out=${1:?usage: make-pictures.sh OUTDIR}
mkdir -p "$out"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# A bevelled block: the face colour with a light top-left and a dark
# bottom-right edge, SIZE pixels square.
block() {
  local file=$1 face=$2 light=$3 dark=$4 size=${5:-40}
  local e=$((size / 10)) m=$((size - 1))
  convert -size ${size}x${size} xc:"$face" \
    -fill "$light" -draw "polygon 0,0 $m,0 $((m - e)),$e $e,$e $e,$((m - e)) 0,$m" \
    -fill "$dark" -draw "polygon $m,$m 0,$m $e,$((m - e)) $((m - e)),$((m - e)) $((m - e)),$e $m,0" \
    -fill "$face" -draw "rectangle $e,$e $((m - e)),$((m - e))" \
    -depth 8 "PNG24:$out/$file"
}

block block_pink.png '#f06aa8' '#ffb0d4' '#a03068'
block block_lightblue.png '#50d0f0' '#b0f0ff' '#2080a0'
block block_ghost.png '#8890a0' '#b8c0d0' '#505868'
block block_green.png '#40c060' '#a0f0b0' '#207030'
block block_yellow.png '#f0d030' '#fff0a0' '#a08010'
block block_blue.png '#3060e0' '#90b0ff' '#183090'
block block_purple.png '#a050d0' '#d8a8f8' '#602888'
block block_red.png '#e03c3c' '#ffa0a0' '#901818'
block block_orange.png '#f08a20' '#ffc890' '#a05008'
block mini_block_pink.png '#f06aa8' '#ffb0d4' '#a03068' 16

# The wall: gray stone with mortar lines.
convert -size 40x40 xc:'#646874' -fill '#3c4048' \
  -draw 'rectangle 0,19 39,20' -draw 'rectangle 19,0 20,19' -draw 'rectangle 9,21 10,39' -draw 'rectangle 29,21 30,39' \
  -fill '#8c909c' -draw 'rectangle 0,0 39,1' \
  -depth 8 "PNG24:$out/block_wall.png"

# Chalk: a dashed white outline on a transparent cell.
convert -size 40x40 xc:none -fill none -stroke '#f4f4f4' -strokewidth 2 \
  -draw 'line 4,4 14,4' -draw 'line 25,4 35,4' -draw 'line 4,35 14,35' -draw 'line 25,35 35,35' \
  -draw 'line 4,4 4,14' -draw 'line 4,25 4,35' -draw 'line 35,4 35,14' -draw 'line 35,25 35,35' \
  -depth 8 "PNG32:$out/block_chalk.png"

# The field frame: a light border around twelve columns by fifteen rows,
# the grid lines between the cells; the cells themselves are transparent,
# so the box backgrounds behind show through.
args=()
for c in $(seq 40 40 440); do args+=(-draw "line $c,0 $c,599"); done
for r in $(seq 40 40 560); do args+=(-draw "line 0,$r 479,$r"); done
convert -size 480x600 xc:none -fill none -stroke '#34406a' -strokewidth 1 "${args[@]}" \
  -stroke '#c8d4f0' -strokewidth 2 -draw 'rectangle 1,1 478,598' \
  -depth 8 "PNG32:$out/field_Graph.png"

# One of the five box backgrounds stacked behind a field.
convert -size 492x120 xc:'#182038' -fill '#1e2844' -draw 'rectangle 0,0 491,5' \
  -fill '#121a30' -draw 'rectangle 0,114 491,119' \
  -depth 8 "PNG24:$out/backgrond_block.png"

# The buttons: a rounded plate with its word written downwards along the
# right edge. The game draws the held piece on the hold button and the
# piece kept during the panel game on the build button as mini blocks in
# the five-by-five box 8 pixels in from the left (the swap button shares
# the build button's place): the pieces never reach the box's last
# column, 72 pixels in: the word, 9 pixels high, is centred between there
# and the edge.
button() {
  local file=$1 width=$2 face=$3 edge=$4 word=$5
  convert -size ${width}x80 xc:none -fill "$face" -stroke "$edge" -strokewidth 3 \
    -draw "roundrectangle 2,2 $((width - 3)),77 10,10" \
    \( +size -background none -font "$font" -pointsize 13 -fill '#ffffff' -stroke none label:"$word" \
      -trim +repage -rotate 90 \) -gravity east -geometry +$(((width - 78) / 2))+0 -composite \
    -depth 8 "PNG32:$out/$file"
}
button hold_button.png 90 '#283a70' '#8ca8f0' HOLD
button swap_button.png 100 '#306040' '#90e0a8' SWAP
button build_button.png 100 '#704028' '#f0b890' BUILD

# The panel cursor: a bright outline around two cells.
convert -size 80x40 xc:none -fill none -stroke '#ffffff' -strokewidth 4 -draw 'rectangle 2,2 77,37' \
  -stroke '#202020' -strokewidth 1 -draw 'rectangle 5,5 74,34' \
  -depth 8 "PNG32:$out/tilepop_karsol.png"

# The title background: a dark blue sky with falling blocks and the name on
# the right, and a light band at the bottom under the status line. The
# menus are written from x 440; their longest lines (six full-width
# characters, such as "形通り並べよ") end near x 680 in the largest menu
# font (size 40, after a game). The name and the blocks above it start 40
# pixels clear of them, at x 720.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 1150x690 gradient:'#0a1028-#22305c' \
  -fill '#2c3c70' -draw 'rectangle 720,120 759,159' -draw 'rectangle 760,120 799,159' -draw 'rectangle 760,80 799,119' \
  -draw 'rectangle 1000,520 1039,559' -draw 'rectangle 1040,520 1079,559' -draw 'rectangle 1040,560 1079,599' -draw 'rectangle 1080,560 1119,599' \
  -font "$font" -pointsize 96 -fill '#f0a0c8' -stroke '#602040' -strokewidth 3 -annotate +720+380 'Tessolo' \
  "$tmp/sky.png"
convert "$tmp/sky.png" \( -size 1150x30 xc:'#dce4f2' \) -append -quality 92 "$out/haikei_title_PC.jpg"
